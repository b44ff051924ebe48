/*
 * A C host of brenvale.dll, as a Windows developer writes one: it includes
 * brenvale.h, links the import library, starts Winsock itself and hands the
 * library a lower interface over plain Winsock, whose entries are declared
 * BV_CALL like every slot of the library's tables.  Behind it
 * is the fake toolkit built as VARNEX_B.dll, whose handshake moves no bytes
 * and whose writes send the plaintext behind a record header.
 * Prints one line per check and exits with the number of failures.
 */
#include <winsock2.h>

#include <stdio.h>
#include <string.h>

#include "brenvale.h"

static int failures = 0;

#define CHECK(condition)                                                       \
    do {                                                                       \
        int ok_ = (condition) ? 1 : 0;                                         \
        printf("%s: %s\n", ok_ ? "ok" : "FAILED", #condition);                 \
        failures += !ok_;                                                      \
    } while (0)

/* The lower interface: Winsock, in the library's convention. */
static SocketHandle BV_CALL lowerSocket(int32_t family, int32_t type, int32_t protocol) {
    return (SocketHandle)socket(family, type, protocol);
}
static int32_t BV_CALL lowerConnect(SocketHandle s, const SocketAddressIn *to, int32_t length) {
    return connect((SOCKET)s, (const struct sockaddr *)to, length);
}
static int32_t BV_CALL lowerSend(SocketHandle s, const char *data, int32_t length, int32_t flags) {
    return send((SOCKET)s, data, length, flags);
}
static int32_t BV_CALL lowerRecv(SocketHandle s, char *buffer, int32_t length, int32_t flags) {
    return recv((SOCKET)s, buffer, length, flags);
}
static int32_t BV_CALL lowerClose(SocketHandle s) { return closesocket((SOCKET)s); }
/* Winsock's hostent has the sockets layout of HostEntry. */
static HostEntry *BV_CALL lowerHostByName(const char *name) {
    return (HostEntry *)gethostbyname(name);
}
static SocketHandle BV_CALL lowerAfterConnect(SocketHandle s) { return s; }

static int idleCalls = 0;
static int32_t BV_CALL countIdle(int32_t milliseconds) {
    (void)milliseconds;
    ++idleCalls;
    return 0;
}

/* A listener on a free loopback port; its port in network order. */
static SOCKET listenOnLoopback(uint16_t *port) {
    struct sockaddr_in address;
    int length = sizeof address;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener == INVALID_SOCKET || bind(listener, (struct sockaddr *)&address, sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, (struct sockaddr *)&address, &length) != 0)
        return INVALID_SOCKET;
    *port = address.sin_port;
    return listener;
}

int main(void) {
    WSADATA winsock;
    SocketInterface lower, tls;
    int32_t cell = 77;
    const char *gateway = NULL;
    uint16_t gatewayPort = 0;
    uint16_t port = 0;
    SocketAddressIn to;
    SocketHandle s;
    SOCKET listener, accepted;
    char received[64];
    int got;

    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 100;
    memset(&lower, 0, sizeof lower);
    lower.socket = lowerSocket;
    lower.connect = lowerConnect;
    lower.send = lowerSend;
    lower.recv = lowerRecv;
    lower.close = lowerClose;
    lower.hostByName = lowerHostByName;
    lower.afterConnect = lowerAfterConnect;
    SSLSetLowerInterface(&lower);
    CHECK(SSLGetLowerInterface()->connect == lowerConnect);

    CHECK(SSLEnsureStarted(&cell, 0, 100, countIdle) == 0);
    CHECK(SSLGetLastError() == 77);
    SSLSetLastError(10061);
    CHECK(WSAGetLastError() == 10061); /* one cell for the library and Winsock */
    CHECK(SSLtoclienterror(-1) == 1199);

    CHECK(SSLSetGateway("!", 0, 0) == 3); /* "!" names no server */
    SSLGetGateway(&gateway, &gatewayPort);
    CHECK(gateway != NULL && strcmp(gateway, "!") == 0);
    CHECK(SSLSetCommonName("www.example.org") == 0);
    CHECK(SSLGetCommonName() != NULL && strcmp(SSLGetCommonName(), "www.example.org") == 0);

    CHECK(SSLGetInterface(&tls) == &tls);
    CHECK(tls.reserved == NULL && tls.afterConnect == NULL);

    /* One connection over loopback through the upper table. */
    listener = listenOnLoopback(&port);
    CHECK(listener != INVALID_SOCKET);
    s = tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    CHECK(s != SOCKET_NONE);
    memset(&to, 0, sizeof to);
    to.family = ADDRESS_FAMILY_INET;
    to.port = port;
    to.address = htonl(INADDR_LOOPBACK);
    CHECK(tls.connect(s, &to, sizeof to) == 0);
    accepted = accept(listener, NULL, NULL);
    CHECK(accepted != INVALID_SOCKET);
    CHECK(tls.send(s, "hello", 5, 0) == 5);
    got = recv(accepted, received, sizeof received, 0);
    CHECK(got == 10 && memcmp(received, "\x17\x03\x03\x00\x05hello", 10) == 0);
    CHECK(tls.close(s) == 0);
    CHECK(tls.close(s) == -1 && SSLGetLastError() == WSA_E_NOTSOCK);
    closesocket(accepted);
    closesocket(listener);

    printf("c host: %d failed\n", failures);
    WSACleanup();
    return failures;
}
