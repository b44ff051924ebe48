// Lower slot 1.  The connection is made here, with a bound (connect_bound.h):
// the library's own wait for a connect in progress has no limit, so a peer
// that never answers must be cut off by the lower interface.  Winsock cannot tell whether a host
// made a socket non-blocking, so unlike the POSIX build every socket gets the
// bounded connect, and is left blocking afterwards, as lowerSocket made it
// (the library switches it to non-blocking once it is connected).
#include "connect_bound.h"
#include "happy_eyeballs_addresses.h"
#include "monotonic_clock.h"
#include "socket_api.h"
#include "stream_sockets.h"
#include "winsock_errors.h"

namespace {

int32_t fail(int32_t code) {
    reportWinsock(code);
    return -1;
}

// Waits for the connection in progress; 0 on success, else Winsock's number.
// A refused connection shows in the exception set (Windows retries the
// connection for a while first; Wine fails at once), its reason in SO_ERROR.
int32_t finishConnect(SOCKET socket) {
    int64_t deadline = monotonicMilliseconds() + connectBoundMilliseconds();
    for (;;) {
        int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0) return WSA_E_TIMEDOUT;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval wait{(long)(left / 1000), (long)(left % 1000) * 1000};
        int ready = select(0, nullptr, &writable, &failed, &wait);
        if (ready == SOCKET_ERROR) return WSAGetLastError();
        if (ready > 0) break;
    }
    int error = 0;
    int size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, (char *)&error, &size) != 0)
        return WSAGetLastError();
    return error;
}

// Connects with the socket non-blocking for the call's duration.
int32_t boundedConnect(SOCKET socket, const sockaddr_in &to) {
    u_long nonBlocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) return WSAGetLastError();
    int32_t error = 0;
    if (connect(socket, (const sockaddr *)&to, sizeof to) != 0) {
        error = WSAGetLastError();
        if (error == WSA_E_WOULDBLOCK) error = finishConnect(socket);
    }
    u_long blocking = 0;
    ioctlsocket(socket, FIONBIO, &blocking);
    return error;
}

}  // namespace

// Names are connected by their IPv4 addresses alone here: the lookup never
// hands out a name token (happy_eyeballs_addresses.h).
bool lowerRacesNames() { return false; }

int32_t BV_CALL lowerConnect(SocketHandle handle, const SocketAddressIn *address, int32_t length) {
    if (address == nullptr || length < (int32_t)sizeof(SocketAddressIn)) return fail(WSA_E_FAULT);
    if (address->family != ADDRESS_FAMILY_INET) return fail(WSA_E_AFNOSUPPORT);
    if (!isSocketDescriptor(handle)) return fail(WSA_E_NOTSOCK);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = address->port;
    to.sin_addr.s_addr = address->address;
    int32_t error = boundedConnect((SOCKET)(uint32_t)handle, to);
    if (error == 0) return 0;
    return fail(error);
}
