// The SChannel toolkit on its own under Wine (or Windows): loads
// VARNEX_B.dll, fills the table, and runs one case against a server the
// script started on 127.0.0.1, over blocking Winsock sockets of its own.
//   schannel_check DLL CASE PORT CA.pem [OTHER-ROOT.pem | CASE'S ARGUMENTS...]
//   schannel_check DLL import-pfx FILE PASSWORD   (into the user's "MY" store)
// Prints "ok CASE ..." and exits 0, or "FAIL CASE: why" and exits 1.  A case
// whose outcome is Wine's, not Windows', says "Wine differs here: ...".
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wincrypt.h>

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
    printf("FAIL %s: %s (%ld) reason: %s\n", caseName, why, value,
           lastReason != nullptr ? lastReason() : "");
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

// A fresh connection on the same toolkit (the context and its choices go
// with the old one).
void reconnect(Toolkit *tk) {
    release(tk);
    tk->session = 0;
    tk->context = 0;
    tk->connection = ClientIo{};
    tk->connection.fd = INVALID_SOCKET;
}

// The handshake's status and, when it worked, s_server's page to its end.
int32_t fetchPage(Toolkit *tk, unsigned port, const char *ca) {
    int32_t status = handshake(tk, port, ca, 1);
    if (status != 0) return status;
    if (writeText(tk, "GET / HTTP/1.0\r\n\r\n") != 0) return -10;
    status = readUntil(tk, "\x01never");
    return status == TK_CLOSE_ALERT ? 0 : status;
}

// What the peer facts say of s_server's certificate and session.
int caseFacts(Toolkit *tk, unsigned port, const char *ca) {
    int32_t status = handshake(tk, port, ca, 1);
    if (status != 0) return fail("handshake", status);
    const VarnexPeerFacts *facts = lastFacts();
    struct Expected {
        const char *field, *seen, *want;
    } rows[] = {
        {"subject", facts->subject, "CN=localhost"},
        {"issuer", facts->issuer, "CN=SChannel check root"},
        {"names", facts->dnsNames, "localhost"},
        {"protocol", facts->protocol, "TLS 1.2"},
        {"cipher", facts->cipher, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"},
        {"revocation", facts->revocation, "not checked: no revocation information"},
    };
    for (const Expected &row : rows)
        if (strcmp(row.seen, row.want) != 0) {
            printf("FAIL facts: %s is \"%s\", wanted \"%s\"\n", row.field, row.seen, row.want);
            return 1;
        }
    // Expiry 30 days on: the date's form, not its value.
    if (strlen(facts->notAfter) != 23 || strcmp(facts->notAfter + 19, " UTC") != 0)
        return fail("the expiry's form");
    int32_t overhead = tk->table.getSessionPacketOverhead(tk->session);
    if (overhead != 29) return fail("the overhead before the first record", overhead);
    printf("ok facts: %s, %s, until %s, overhead %d\n", facts->subject, facts->cipher,
           facts->notAfter, (int)overhead);
    return 0;
}

// Two connections to the same server with the same choices: the second
// resumes (Windows keeps the session with the credentials the toolkit
// keeps), and what the toolkit says agrees with s_server's page and its
// cache counter either way.  Wine 8.0 keeps no session: its second
// ClientHello offers neither a session ID nor a ticket.
int caseResume(Toolkit *tk, unsigned port, const char *ca) {
    int32_t resumed[2];
    for (int i = 0; i < 2; i++) {
        if (i > 0) reconnect(tk);
        int32_t status = fetchPage(tk, port, ca);
        if (status != 0) return fail("connection", status);
        resumed[i] = lastResumed();
    }
    const std::string &page = tk->connection.received;
    size_t at = page.find(" session cache hits");
    size_t start = page.rfind('\n', at);
    int hits = at == std::string::npos ? -1 : atoi(page.c_str() + start + 1);
    bool reused = page.find("Reused, TLSv1.") != std::string::npos;
    int expected = onWine() ? 0 : 1;
    if (onWine()) printf("Wine differs here: no session resumption, every handshake is full\n");
    if (resumed[0] != 0 || resumed[1] != expected || hits != expected || reused != (expected == 1)) {
        printf("FAIL resume: the toolkit says %d then %d, the server %d cache hits, %s\n",
               (int)resumed[0], (int)resumed[1], hits, reused ? "reused" : "a new session");
        return 1;
    }
    printf("ok resume: the toolkit says %d then %d; the server counts %d cache hits\n",
           (int)resumed[0], (int)resumed[1], hits);
    return 0;
}

// Pins: the right one, a wrong one, the right among others, and a list not
// in the form (refused, nothing changed).
int casePins(Toolkit *tk, unsigned port, const char *ca, const char *right) {
    std::string wrong = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    struct Row {
        const char *name;
        std::string pins;
        int32_t set, handshake;
    } rows[] = {
        {"the right pin", right, 0, 0},
        {"a wrong pin", wrong, 0, VARNEX_PINNED_KEY_MISMATCH},
        {"the right one of several", wrong + ";" + right, 0, 0},
        {"a list not in the form: the pins before stay", wrong + ";md5//x", VARNEX_REFUSED_ARGUMENT,
         0},
        {"no pins", "", 0, 0},
    };
    for (const Row &row : rows) {
        reconnect(tk);
        int32_t set = setPinnedKeys(row.pins.c_str());
        if (set != row.set) return fail(row.name, set);
        int32_t status = fetchPage(tk, port, ca);
        if (status != row.handshake) return fail(row.name, status);
        printf("  %s: %d\n", row.name, (int)status);
    }
    printf("ok pins\n");
    return 0;
}

// A client certificate for s_server -Verify 1: none, the right one from a
// PFX file and from the user's store by its thumbprint, one from another
// authority, a wrong password and a PEM file (refused when set).
int caseClientCertificate(Toolkit *tk, unsigned port, const char *ca, char **extra) {
    const char *rightPfx = extra[0], *otherPfx = extra[1], *thumbprint = extra[2],
               *pem = extra[3];
    struct Row {
        const char *name;
        VarnexClientCertificate certificate;
        bool clear;
        int32_t set;
        bool accepted;
    } rows[] = {
        {"none", {}, true, 0, false},
        {"the right one from its PFX file", {rightPfx, nullptr, "pfx-pass", nullptr}, false, 0, true},
        {"the right one from the user's store", {nullptr, nullptr, nullptr, thumbprint}, false, 0,
         true},
        {"one from another authority", {otherPfx, nullptr, "pfx-pass", nullptr}, false, 0, false},
        {"a wrong password", {rightPfx, nullptr, "wrong", nullptr}, false,
         VARNEX_CLIENT_CERTIFICATE_UNUSABLE, false},
        {"a PEM file", {pem, nullptr, nullptr, nullptr}, false, VARNEX_CLIENT_CERTIFICATE_UNUSABLE,
         false},
        {"an unknown thumbprint", {nullptr, nullptr, nullptr, "00112233445566778899aabbccddeeff00112233"},
         false, VARNEX_CLIENT_CERTIFICATE_UNUSABLE, false},
        {"a file and a thumbprint at once", {rightPfx, nullptr, "pfx-pass", thumbprint}, false,
         VARNEX_CLIENT_CERTIFICATE_UNUSABLE, false},
    };
    for (const Row &row : rows) {
        int32_t set = setClientCertificate(row.clear ? nullptr : &row.certificate);
        if (set != row.set) return fail(row.name, set);
        if (set != 0) {
            printf("  %s: refused when set: %s\n", row.name, lastReason());
            setClientCertificate(nullptr);
        }
        reconnect(tk);
        int32_t status = fetchPage(tk, port, ca);
        bool accepted = status == 0 && tk->connection.received.find("HTTP/1.0 200") == 0;
        if (accepted != row.accepted) return fail(row.name, status);
        printf("  %s: %s (%d)\n", row.name, accepted ? "accepted" : "refused", (int)status);
    }
    setClientCertificate(nullptr);
    printf("ok client-certificate\n");
    return 0;
}

// One row of the revocation table: the demand, then the handshake's status
// and the revocation finding of the peer facts.
int caseRevocation(Toolkit *tk, unsigned port, const char *ca, char **extra) {
    int32_t demand = strcmp(extra[0], "required") == 0 ? VARNEX_REVOCATION_REQUIRED
                                                       : VARNEX_REVOCATION_BEST_EFFORT;
    if (setRevocationCheck(demand) != 0) return fail("the demand refused");
    if (setRevocationCheck(7) != VARNEX_REFUSED_ARGUMENT) return fail("a demand out of range");
    int32_t want = atoi(extra[1]);
    int32_t status = handshake(tk, port, ca, 1);
    const char *finding = lastFacts()->revocation;
    if (status != want || strcmp(finding, extra[2]) != 0) {
        printf("FAIL revocation %s: %d, \"%s\"; wanted %d, \"%s\" (reason: %s)\n", extra[0],
               (int)status, finding, (int)want, extra[2], lastReason());
        return 1;
    }
    printf("ok revocation %s: %d, %s%s%s\n", extra[0], (int)status, finding,
           status != 0 ? "; " : "", status != 0 ? lastReason() : "");
    return 0;
}

// A test helper: imports a PFX file into the user's "MY" store, as a user
// or an administrator would.  Under Wine it first deletes the default key
// container, where Wine puts every PFX key (keeping the first), so that the
// test's key is the one there.
int importPfx(const char *path, const char *password) {
    HCRYPTPROV provider = 0;
    if (onWine())
        CryptAcquireContextW(&provider, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                             CRYPT_DELETEKEYSET);
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail("open the PFX file", (long)GetLastError());
    static BYTE bytes[65536];
    DWORD size = 0;
    ReadFile(file, bytes, sizeof bytes, &size, nullptr);
    CloseHandle(file);
    CRYPT_DATA_BLOB blob{size, bytes};
    wchar_t widePassword[64];
    MultiByteToWideChar(CP_UTF8, 0, password, -1, widePassword, 64);
    HCERTSTORE imported = PFXImportCertStore(&blob, widePassword, CRYPT_EXPORTABLE | CRYPT_USER_KEYSET);
    if (imported == nullptr) return fail("PFXImportCertStore", (long)GetLastError());
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                  L"MY");
    if (my == nullptr) return fail("open MY", (long)GetLastError());
    int added = 0;
    const CERT_CONTEXT *certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(imported, certificate)) != nullptr)
        if (CertAddCertificateContextToStore(my, certificate, CERT_STORE_ADD_REPLACE_EXISTING,
                                             nullptr))
            added++;
    CertCloseStore(my, 0);
    CertCloseStore(imported, 0);
    if (added == 0) return fail("CertAddCertificateContextToStore", (long)GetLastError());
    printf("ok import-pfx: %d certificate(s) in CurrentUser\\MY\n", added);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: schannel_check DLL CASE PORT CA.pem [OTHER-ROOT.pem]\n");
        return 2;
    }
    caseName = argv[2];
    if (strcmp(caseName, "import-pfx") == 0) return importPfx(argv[3], argv[4]);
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
    else if (name == "optional-client-certificate")  // asked for, none set: the server decides
        result = caseExpect(&tk, port, ca, 1, 0, "a server that asks and does not insist");
    else if (name == "relay") result = caseRelay(&tk, port, ca);
    else if (name == "facts") result = caseFacts(&tk, port, ca);
    else if (name == "resume") result = caseResume(&tk, port, ca);
    else if (name == "pins" && argc > 5) result = casePins(&tk, port, ca, argv[5]);
    else if (name == "revocation" && argc > 7) result = caseRevocation(&tk, port, ca, argv + 5);
    else if (name == "client-certificate" && argc > 8)
        result = caseClientCertificate(&tk, port, ca, argv + 5);
    else result = fail("unknown case");
    release(&tk);
    WSACleanup();
    return result;
}
