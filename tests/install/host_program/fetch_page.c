/*
 * A host written from the installed headers alone (brenvale.h and
 * brenvale_host.h): the plain-sockets lower interface, straight to the server
 * ("!").  Fetches "/" from server.install.test, which the lower interface's
 * resolve map points at 127.0.0.1, on PORT; its certificate is signed by the
 * authority in CA-FILE.  Prints the answer.  Written in C, so the installed
 * headers are checked to be usable from C as well.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <brenvale.h>
#include <brenvale_host.h>

static const char SERVER[] = "server.install.test";

static int fail(const char *what) {
    int32_t code = SSLGetLastError();
    fprintf(stderr, "fetch_page: %s failed: %d: %s\n", what, (int)code, brenvaleErrorText(code));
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

/* Bytes can wait in the library where poll does not see them: receive until
 * the library says 10035, and only then wait on the socket. */
static long receiveAll(SocketInterface *tls, SocketHandle handle) {
    char buffer[4096];
    long total = 0;
    for (;;) {
        int32_t got = tls->recv(handle, buffer, sizeof buffer, 0);
        if (got == 0) return total;
        if (got > 0) {
            fwrite(buffer, 1, (size_t)got, stdout);
            total += got;
            continue;
        }
        if (SSLGetLastError() != WSA_E_WOULDBLOCK) return -1;
        struct pollfd ready = {handle, POLLIN, 0};
        if (poll(&ready, 1, 10000) != 1) return -1;
    }
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fetch_page PORT CA-FILE\n");
        return 2;
    }
    const int32_t noError = 0;
    SSLSetLowerInterface(hostLowerInterface());
    if (SSLEnsureStarted(&noError, 0, 10000, hostIdle) != 0) return fail("start-up");
    /* After start-up, which empties the store and before which the toolkit
     * settings do nothing.  "!" is stored but is no server name (3), so the
     * expected name comes after it. */
    if (SSLSetGateway("!", 0, 0) != 3) return fail("the gateway");
    if (SSLSetCommonName(SERVER) != 0) return fail("the server name");
    if (SSLSetCAs((uintptr_t)argv[2], 0) != 0) return fail("loading the authority");
    if (hostResolveAdd(SERVER, "127.0.0.1") != 0) return fail("the resolve map");

    SocketInterface tls;
    SSLGetInterface(&tls);
    /* A pseudo address: connect resolves the name through the lower interface. */
    HostEntry *entry = tls.hostByName(SERVER);
    if (entry == NULL) return fail("the name");
    SocketAddressIn to;
    memset(&to, 0, sizeof to);
    to.family = ADDRESS_FAMILY_INET;
    to.port = htons((uint16_t)atoi(argv[1]));
    memcpy(&to.address, entry->addressList[0], 4);

    SocketHandle handle = tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    if (handle == SOCKET_NONE) return fail("socket");
    if (tls.connect(handle, &to, sizeof to) != 0) {
        fail("connect");
        tls.close(handle);
        return 1;
    }
    static const char request[] = "GET / HTTP/1.0\r\n\r\n";
    if (sendAll(&tls, handle, request, (int32_t)strlen(request)) != 0) return fail("send");
    long total = receiveAll(&tls, handle);
    if (total < 0) return fail("receive");
    unsigned strength = SSLGetSessionStrength(handle);
    if (tls.close(handle) != 0) return fail("close");
    fprintf(stderr, "fetch_page: %ld bytes, strength %u bits\n", total, strength);
    return total > 0 ? 0 : 1;
}
