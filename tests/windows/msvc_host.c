/*
 * A C host as an MSVC developer builds one from the Windows zip alone: its
 * headers (include/), its MSVC import libraries (lib/brenvale.lib,
 * lib/brenvale_host.lib) and its DLLs (bin/) at run time.  There is no MSVC
 * C runtime here, so the host has none: its entry point hostEntry uses only
 * KERNEL32, Winsock's start and the two DLLs' exports, declared here as the
 * system headers would declare them.
 *
 * It runs the host layer's lower interface under the real SChannel toolkit
 * against the plain (non-TLS) server whose port is its one argument: the
 * handshake must fail with 1000050, which only a TLS-speaking toolkit gives.
 * Prints one line per check and exits with the number of failures.
 *
 *   msvc_host.exe PORT
 */
#include "brenvale.h"
#include "brenvale_host.h"
#include "password_scrambler.h"

/* KERNEL32 and WS2_32, stdcall as WINAPI is. */
__declspec(dllimport) void __stdcall ExitProcess(uint32_t code);
__declspec(dllimport) void *__stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int32_t __stdcall WriteFile(void *file, const void *data, uint32_t length,
                                                  uint32_t *written, void *overlapped);
__declspec(dllimport) const char *__stdcall GetCommandLineA(void);
__declspec(dllimport) int32_t __stdcall WSAStartup(uint16_t version, void *data);

#define STANDARD_OUTPUT ((uint32_t)-11)
#define EXPECTED_HANDSHAKE_FAILURE 1000050

static uint32_t failures = 0;

static uint32_t textLength(const char *text) {
    uint32_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

static int sameText(const char *a, const char *b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

static void say(const char *text) {
    uint32_t written = 0;
    WriteFile(GetStdHandle(STANDARD_OUTPUT), text, textLength(text), &written, 0);
}

static void check(int ok, const char *what) {
    say(ok ? "ok: " : "FAILED: ");
    say(what);
    say("\n");
    failures += ok ? 0 : 1;
}

/* The decimal number after the program's name on the command line. */
static uint16_t portArgument(void) {
    const char *line = GetCommandLineA();
    uint32_t port = 0;
    char quote = *line == '"' ? '"' : ' ';
    for (++line; *line != 0 && *line != quote; ++line) {
    }
    while (*line == '"' || *line == ' ') ++line;
    for (; *line >= '0' && *line <= '9'; ++line) port = port * 10 + (uint32_t)(*line - '0');
    return (uint16_t)port;
}

static uint16_t networkOrder16(uint16_t value) { return (uint16_t)((value >> 8) | (value << 8)); }

static void checkScrambler(void) {
    const uint8_t password[3] = {'a', 'b', 'c'};
    char scrambled[7];
    uint8_t back[4];
    check(scrambleHostPassword(password, 3, scrambled, sizeof scrambled) == 6,
          "scrambleHostPassword writes 6 letters");
    check(unscrambleHostPassword(scrambled, back, sizeof back) == 3 && back[0] == 'a' &&
              back[2] == 'c' && back[3] == 0,
          "unscrambleHostPassword reads them back");
}

static void checkResolveMap(void) {
    const SocketInterface *lower = hostLowerInterface();
    HostEntry *entry;
    check(hostResolveAdd("www.example.org", "127.0.0.1") == 0, "hostResolveAdd");
    entry = lower->hostByName("www.example.org");
    check(entry != 0 && entry->addressLength == 4 && (uint8_t)entry->addressList[0][0] == 127 &&
              (uint8_t)entry->addressList[0][3] == 1,
          "the lower lookup answers from the resolve map");
    hostResolveClear();
}

/* One connection through the upper table to the plain server. */
static void checkHandshakeAgainstPlainServer(uint16_t port) {
    SocketInterface tls;
    SocketAddressIn to = {ADDRESS_FAMILY_INET, 0, 0, {0}};
    SocketHandle s;
    int32_t code;
    check(SSLGetInterface(&tls) == &tls, "SSLGetInterface");
    s = tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    check(s != SOCKET_NONE, "socket");
    to.port = networkOrder16(port);
    to.address = 0x0100007fu; /* 127.0.0.1 in network order */
    check(tls.connect(s, &to, sizeof to) == -1, "connect to a server that speaks no TLS fails");
    code = SSLGetLastError();
    check(code == EXPECTED_HANDSHAKE_FAILURE, "the handshake failed (1000050)");
    say("error text: ");
    say(brenvaleErrorText(code));
    say("\n");
    check(!sameText(brenvaleErrorText(code), "unexpected failure"), "brenvaleErrorText knows it");
    tls.close(s);
}

void __cdecl hostEntry(void) {
    uint8_t winsock[512]; /* WSADATA is 400 bytes on x86 */
    int32_t cell = 0;
    uint16_t port = portArgument();
    check(port != 0, "a port on the command line");
    check(WSAStartup(0x0202, winsock) == 0, "WSAStartup");
    checkScrambler();
    checkResolveMap();
    hostSetConnectTimeout(10000);
    SSLSetLowerInterface(hostLowerInterface());
    check(SSLEnsureStarted(&cell, 0, 10000, hostIdle) == 0, "SSLEnsureStarted with bin/VARNEX_B.dll");
    check(SSLSetGateway("!", 0, 0) == 3, "SSLSetGateway: straight, the name set next");
    check(SSLSetCommonName("www.example.org") == 0, "SSLSetCommonName");
    if (port != 0) checkHandshakeAgainstPlainServer(port);
    say(failures == 0 ? "host from the zip: 0 failed\n" : "host from the zip: some failed\n");
    ExitProcess(failures);
}
