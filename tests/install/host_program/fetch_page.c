/*
 * A small host built against the installed brenvale: plain-sockets lower
 * interface, the OpenSSL toolkit, straight to the server ("!").  Fetches "/"
 * from 127.0.0.1:PORT, whose certificate for "server.install.test" is signed by the
 * authority in CA-FILE, and prints the answer.  Written in C, so the installed
 * headers are checked to be usable from C as well.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <brenvale.h>
#include <brenvale_host.h>

static int fail(const char *what) {
    fprintf(stderr, "fetch_page: %s failed: %d\n", what, (int)SSLGetLastError());
    return 1;
}

static int sendAll(SocketInterface *tls, SocketHandle handle, const char *data, int32_t length) {
    while (length > 0) {
        int32_t sent = tls->send(handle, data, length, 0);
        if (sent < 0) return -1;
        data += sent;
        length -= sent;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fetch_page PORT CA-FILE\n");
        return 2;
    }
    const int32_t noError = 0;
    SSLSetLowerInterface(hostLowerInterface());
    if (SSLEnsureStarted(&noError, 0, 10000, hostIdle) != 0) return fail("start-up");
    /* "!" is stored but is no server name (3); the expected name comes next. */
    int32_t gateway = SSLSetGateway("!", 0, 0);
    if ((gateway != 0 && gateway != 3) || SSLSetCommonName("server.install.test") != 0)
        return fail("settings");
    if (SSLSetCAs((uintptr_t)argv[2], 0) != 0) return fail("loading the authority");

    SocketInterface tls;
    SSLGetInterface(&tls);
    SocketHandle handle = tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    if (handle == SOCKET_NONE) return fail("socket");
    SocketAddressIn to;
    memset(&to, 0, sizeof to);
    to.family = ADDRESS_FAMILY_INET;
    to.port = htons((uint16_t)atoi(argv[1]));
    to.address = htonl(INADDR_LOOPBACK);
    if (tls.connect(handle, &to, sizeof to) != 0) return fail("connect");

    static const char request[] = "GET / HTTP/1.0\r\n\r\n";
    if (sendAll(&tls, handle, request, (int32_t)strlen(request)) != 0) return fail("send");
    char buffer[4096];
    long total = 0;
    for (;;) {
        int32_t got = tls.recv(handle, buffer, sizeof buffer, 0);
        if (got == 0) break;
        if (got < 0 && SSLGetLastError() == WSA_E_WOULDBLOCK) continue;
        if (got < 0) return fail("receive");
        fwrite(buffer, 1, (size_t)got, stdout);
        total += got;
    }
    tls.close(handle);
    fprintf(stderr, "fetch_page: %ld bytes\n", total);
    return total > 0 ? 0 : 1;
}
