// The SChannel toolkit on its own under Wine (or Windows): loads
// VARNEX_B.dll, fills the table, and runs one case against a server the
// script started on 127.0.0.1, over blocking Winsock sockets of its own.
//   schannel_check DLL CASE PORT CA.pem [OTHER-ROOT.pem]
// Prints "ok CASE ..." and exits 0, or "FAIL CASE: why" and exits 1.  A case
// whose outcome is Wine's, not Windows', says "Wine differs here: ...".
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "brenvale_toolkit.h"
#include "client_io.h"
#include "varnex_schannel.h"

namespace {

int32_t BV_CALL compareNames(const char *first, const char *second) {
    return lstrcmpiA(first, second) == 0 ? 0 : TK_NAME_MISMATCH;
}

// The prompt as the library would answer it from its store.
int32_t BV_CALL storePrompt(const WideChar *, uint32_t count, CredentialItem *items,
                            AnswerAllocatorFn allocate) {
    const char *answers[] = {"alice", "s3cret"};
    for (uint32_t i = 0; i < count && i < 2; i++) {
        size_t length = strlen(answers[i]);
        items[i].answer = allocate((uint32_t)length + 1);
        if (items[i].answer == nullptr) return -1;
        for (size_t c = 0; c <= length; c++) items[i].answer[c] = (WideChar)answers[i][c];
    }
    return (int32_t)count;
}

bool onWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

SOCKET connectTo(unsigned port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((u_short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr *)&address, sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    DWORD timeout = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof timeout);
    return s;
}

struct Toolkit {
    ToolkitFunctionTable table;
    ToolkitContext context;
    ToolkitSession session;
    ClientIo connection;
    const char *expectedName;
};

const char *caseName = "";
VarnexLastFailureReasonFn lastReason;
VarnexLastPeerFactsFn lastFacts;
VarnexLastHandshakeResumedFn lastResumed;
VarnexSetClientCertificateFn setClientCertificate;
VarnexSetPinnedKeysFn setPinnedKeys;
VarnexSetRevocationCheckFn setRevocationCheck;

int fail(const char *why, long value = 0) {
    printf("FAIL %s: %s (%ld) reason: %s\n", caseName, why, value, lastReason());
    return 1;
}

// Handshake with the toolkit set up as the case wants; the status.
int32_t handshake(Toolkit *tk, unsigned port, const char *caFile, int32_t protocol,
                  const char *host = nullptr) {
    tk->context = tk->table.contextCreate();
    if (tk->context == 0) return -1;
    if (caFile != nullptr && tk->table.setCAs(tk->context, 0, (ToolkitValue)caFile) != 0) return -2;
    tk->table.setNameCheck(tk->context, compareNames, tk->expectedName);
    tk->table.setProtocolVersion(tk->context, protocol, 0);
    tk->table.setPromptCallback(storePrompt);
    if (tk->table.sessionCreate(&tk->session) != 0) return -3;
    if (tk->table.sessionAttach(tk->session, tk->context) != 0) return -4;
    tk->table.setPeerAddress(tk->session, 0x7f000001, port);
    tk->connection.fd = connectTo(port);
    if (tk->connection.fd == INVALID_SOCKET) return -5;
    SecureSocket *record = tk->connection.record();
    if (host != nullptr)
        return tk->table.handshakeToDestination(tk->session, testNetRead, testNetWrite, record, host, 443);
    return tk->table.handshake(tk->session, testNetRead, testNetWrite, record);
}

void release(Toolkit *tk) {
    if (tk->session != 0) tk->table.sessionFree(&tk->session);
    if (tk->context != 0) tk->table.contextFree(tk->context);
    if (tk->connection.fd != INVALID_SOCKET) closesocket(tk->connection.fd);
}

// Reads until the text holds want, or the read ends; the last status.
int32_t readUntil(Toolkit *tk, const char *want) {
    int32_t status = 0;
    while (tk->connection.received.find(want) == std::string::npos) {
        status = tk->table.read(tk->session, testNetRead, testPlainSink, tk->connection.record());
        if (status != 0) break;
    }
    return status;
}

int32_t writeText(Toolkit *tk, const std::string &text) {
    tk->connection.sent = text;
    tk->connection.sendPosition = 0;
    return tk->table.write(tk->session, testPlainSource, testNetWrite, tk->connection.record());
}

// A line out and back reversed, a 40 000-byte line (three records each
// way; the server reverses it in pieces of its buffer), our close alert, the
// server's in answer: the script checks that the server logged ours.
int caseData(Toolkit *tk, unsigned port, const char *ca) {
    int32_t status = handshake(tk, port, ca, 1);
    if (status != 0) return fail("handshake", status);
    int32_t before = tk->table.getSessionPacketOverhead(tk->session);
    if (writeText(tk, "hello schannel\n") != 0) return fail("write");
    // A receive buffer that cannot grow loses nothing: the next Read hands
    // the same bytes over first.
    tk->connection.sinkFailures = 1;
    status = tk->table.read(tk->session, testNetRead, testPlainSink, tk->connection.record());
    if (status != TK_OUT_OF_MEMORY || !tk->connection.received.empty())
        return fail("a refusing plainSink", status);
    if ((status = readUntil(tk, "lennahcs olleh")) != 0) return fail("read", status);
    if (tk->connection.received.find("lennahcs olleh") != 0) return fail("bytes kept in order");
    std::string big(40000, 'x');
    big[0] = 'A';
    if (writeText(tk, big + "\n") != 0) return fail("large write");
    size_t expected = tk->connection.received.size() + big.size() + 1;
    while (tk->connection.received.size() < expected && status == 0)
        status = tk->table.read(tk->session, testNetRead, testPlainSink, tk->connection.record());
    if (status != 0 || tk->connection.received.find('A') == std::string::npos)
        return fail("large read", status);
    int32_t strength = tk->table.getSessionStrength(tk->session);
    int32_t overhead = tk->table.getSessionPacketOverhead(tk->session);
    if (strength != 128 && strength != 256) return fail("strength", strength);
    if (overhead <= 5 || overhead > before) return fail("overhead", overhead);
    if ((status = tk->table.close(tk->session, testNetWrite, tk->connection.record())) != 0)
        return fail("close", status);
    status = tk->table.read(tk->session, testNetRead, testPlainSink, tk->connection.record());
    if (status != TK_CLOSE_ALERT) return fail("the server's close alert", status);
    if (tk->table.write(tk->session, testPlainSource, testNetWrite, tk->connection.record()) !=
        VARNEX_PROTOCOL_ERROR)
        return fail("a write after the close");
    printf("ok data: strength %d, overhead %d (before the first record %d)\n", (int)strength,
           (int)overhead, (int)before);
    return 0;
}

// The page of s_server -www, read to the server's close alert, then ours.
int casePage(Toolkit *tk, unsigned port, const char *ca) {
    int32_t status = handshake(tk, port, ca, 3);
    if (status != 0) return fail("handshake", status);
    if (writeText(tk, "GET / HTTP/1.0\r\n\r\n") != 0) return fail("write");
    status = readUntil(tk, "\x01never");
    if (status != TK_CLOSE_ALERT) return fail("read to the close alert", status);
    const std::string &page = tk->connection.received;
    size_t at = page.find("New, TLSv1.");
    if (at == std::string::npos) return fail("no protocol line in the page");
    // Our close alert in answer to the server's.
    status = tk->table.close(tk->session, testNetWrite, tk->connection.record());
    if (status != 0) return fail("close after the server's close alert", status);
    printf("ok page: %s\n", page.substr(at, page.find('\n', at) - at).c_str());
    return 0;
}

int caseExpect(Toolkit *tk, unsigned port, const char *ca, int32_t protocol, int32_t expected,
               const char *what) {
    int32_t status = handshake(tk, port, ca, protocol);
    if (status != expected) return fail(what, status);
    if (expected == 0) {
        printf("ok %s: 0\n", caseName);
        return 0;
    }
    if (tk->table.write(tk->session, testPlainSource, testNetWrite, tk->connection.record()) !=
        VARNEX_NOT_READY)
        return fail("a write after the failed handshake");
    printf("ok %s: %d\n", caseName, (int)status);
    return 0;
}

// TLS 1.3 alone on the server: Windows 11 negotiates it; Wine 8.0 has no
// TLS 1.3 and must fail cleanly with 50.
int caseTls13Server(Toolkit *tk, unsigned port, const char *ca) {
    if (!onWine()) return caseExpect(tk, port, ca, 3, 0, "TLS 1.3 server");
    printf("Wine differs here: no TLS 1.3, the handshake fails with %d\n", VARNEX_HANDSHAKE_FAILED);
    return caseExpect(tk, port, ca, 3, VARNEX_HANDSHAKE_FAILED, "TLS 1.3 server under Wine");
}

// TLS 1.3 alone asked of a TLS 1.2 server: 50 everywhere (on Wine because
// the version check after the handshake refuses the TLS 1.2 it negotiated).
int caseTls13Only(Toolkit *tk, unsigned port, const char *ca) {
    return caseExpect(tk, port, ca, 0, VARNEX_HANDSHAKE_FAILED, "TLS 1.3 alone");
}

// A gateway (the script's) that wants Basic credentials and keeps the
// connection: the prompt answers, the tunnel opens, the destination's
// bytes that came behind the answer reach the first Read.
int caseRelay(Toolkit *tk, unsigned port, const char *ca) {
    int32_t status = handshake(tk, port, ca, 1, "dest.example");
    if (status != 0) return fail("handshake to the destination", status);
    if ((status = readUntil(tk, "EARLY")) != 0) return fail("early bytes", status);
    if (writeText(tk, "ping\n") != 0) return fail("write through the tunnel");
    if ((status = readUntil(tk, "pong")) != 0) return fail("read through the tunnel", status);
    printf("ok relay: %s\n", tk->connection.received.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: schannel_check DLL CASE PORT CA.pem [OTHER-ROOT.pem]\n");
        return 2;
    }
    caseName = argv[2];
    unsigned port = (unsigned)atoi(argv[3]);
    const char *ca = argv[4];
    const char *other = argc > 5 ? argv[5] : ca;
    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) return fail("LoadLibrary", (long)GetLastError());
    typedef int32_t(BV_CALL * InitialiseFn)(ToolkitFunctionTable *, uint32_t);
    auto initialise = (InitialiseFn)(void *)GetProcAddress(module,
                                                           "initialiseBufferedVARNEXFunctionTable");
    if (initialise == nullptr) return fail("no initialiseBufferedVARNEXFunctionTable");
    lastReason = (VarnexLastFailureReasonFn)(void *)GetProcAddress(module, "varnexLastFailureReason");
    lastFacts = (VarnexLastPeerFactsFn)(void *)GetProcAddress(module, "varnexLastPeerFacts");
    lastResumed =
        (VarnexLastHandshakeResumedFn)(void *)GetProcAddress(module, "varnexLastHandshakeResumed");
    setClientCertificate =
        (VarnexSetClientCertificateFn)(void *)GetProcAddress(module, "varnexSetClientCertificate");
    setPinnedKeys = (VarnexSetPinnedKeysFn)(void *)GetProcAddress(module, "varnexSetPinnedKeys");
    setRevocationCheck =
        (VarnexSetRevocationCheckFn)(void *)GetProcAddress(module, "varnexSetRevocationCheck");
    if (!lastReason || !lastFacts || !lastResumed || !setClientCertificate || !setPinnedKeys ||
        !setRevocationCheck)
        return fail("an optional export is missing");
    Toolkit tk = {};
    tk.connection.fd = INVALID_SOCKET;
    tk.expectedName = "localhost";
    if (initialise(&tk.table, sizeof tk.table) != 0 || tk.table.init() != 0) return fail("init");
    int result;
    std::string name = caseName;
    if (name == "data") result = caseData(&tk, port, ca);
    else if (name == "page") result = casePage(&tk, port, ca);
    else if (name == "untrusted") result = caseExpect(&tk, port, other, 3, 58, "untrusted chain");
    else if (name == "system-store") result = caseExpect(&tk, port, nullptr, 3, 58, "system store");
    else if (name == "wrong-name") {
        tk.expectedName = "wrong.example";
        result = caseExpect(&tk, port, ca, 3, TK_NAME_MISMATCH, "wrong name");
    } else if (name == "common-name") {
        result = caseExpect(&tk, port, ca, 3, 0, "a common name alone");
    } else if (name == "wildcard") {
        tk.expectedName = "www.check.test";
        result = caseExpect(&tk, port, ca, 3, 0, "one label for the star");
    } else if (name == "wildcard-two-labels") {
        tk.expectedName = "a.www.check.test";
        result = caseExpect(&tk, port, ca, 3, TK_NAME_MISMATCH, "two labels for the star");
    } else if (name == "via-intermediate") {
        result = caseExpect(&tk, port, ca, 3, 0, "a chain through an intermediate");
    } else if (name == "constrained-common-name") {
        result = caseExpect(&tk, port, ca, 3, 58, "a common name beyond the issuer's constraints");
    } else if (name == "clients-only-intermediate") {
        result = caseExpect(&tk, port, ca, 3, 58, "an intermediate for clients only");
    } else if (name == "tls13-server") result = caseTls13Server(&tk, port, ca);
    else if (name == "tls13-only") result = caseTls13Only(&tk, port, ca);
    else if (name == "relay") result = caseRelay(&tk, port, ca);
    else result = fail("unknown case");
    release(&tk);
    WSACleanup();
    return result;
}
