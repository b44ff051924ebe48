#include "stream_sockets.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "brenvale_posix.h"
#include "monotonic_clock.h"
#include "winsock_errors.h"
#include "would_block.h"

namespace {

constexpr int32_t WINSOCK_MSG_OOB = 1;
constexpr int32_t WINSOCK_MSG_PEEK = 2;
constexpr int32_t WINSOCK_MSG_DONTROUTE = 4;

// How long a close waits, in all, for the peer to end its side.  Long enough
// for a peer to read the tail we sent and answer with its own close over a
// slow path (several round trips and the peer's own scheduling); short enough
// that a peer holding the connection open delays a close by no more.
constexpr int64_t CLOSE_DRAIN_MS = 2000;

// Winsock flag bits to POSIX ones; false for a bit Winsock does not define.
bool posixFlags(int32_t flags, int *out) {
    if ((flags & ~(WINSOCK_MSG_OOB | WINSOCK_MSG_PEEK | WINSOCK_MSG_DONTROUTE)) != 0) return false;
    *out = ((flags & WINSOCK_MSG_OOB) ? MSG_OOB : 0) | ((flags & WINSOCK_MSG_PEEK) ? MSG_PEEK : 0) |
           ((flags & WINSOCK_MSG_DONTROUTE) ? MSG_DONTROUTE : 0);
    return true;
}

int32_t fail(int32_t code) {
    reportWinsock(code);
    return -1;
}

// A would-block is remembered for the idle routine; any other outcome ends the
// wait on that socket.
int32_t transferResult(SocketHandle handle, ssize_t result, WaitDirection direction) {
    if (result >= 0) {
        forgetWouldBlock(handle);
        return (int32_t)result;
    }
    int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) rememberWouldBlock(handle, direction);
    reportErrno(error);
    return -1;
}

// Closing a socket that holds unread bytes, or that gets bytes after it is
// closed, makes the kernel reset the connection, and a reset throws away
// what the peer has not read yet.  So the sending side is shut first (the
// peer reads our last bytes, then the end of the stream) and what the peer
// still sends is read and dropped until it ends its side too, a failure, or
// the time is up.  A socket that was never connected has nothing to drain.
void shutAndDrain(SocketHandle handle) {
    if (shutdown(handle, SHUT_WR) != 0) return;
    char scrap[4096];
    int64_t deadline = monotonicMilliseconds() + CLOSE_DRAIN_MS;
    for (;;) {
        int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0) return;
        pollfd entry{handle, POLLIN, 0};
        int ready = poll(&entry, 1, (int)left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        ssize_t got = recv(handle, scrap, sizeof scrap, MSG_DONTWAIT);
        if (got == 0) return;  // the peer ended its side: a clean close follows
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    }
}

}  // namespace

bool isSocketDescriptor(SocketHandle handle) {
    int type = 0;
    socklen_t size = sizeof type;
    return handle >= 0 && getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &size) == 0;
}

SocketHandle BV_CALL lowerSocket(int32_t family, int32_t type, int32_t protocol) {
    if (family != ADDRESS_FAMILY_INET) return fail(WSA_E_AFNOSUPPORT);
    if (type != SOCKET_TYPE_STREAM) return fail(WSA_E_SOCKTNOSUPPORT);
    if (protocol != 0 && protocol != IPPROTO_TCP) return fail(WSA_E_PROTONOSUPPORT);
    int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (descriptor < 0) {
        reportErrno(errno);
        return SOCKET_NONE;
    }
    // The library hands each TLS record to send in one piece; holding a small
    // record back until the previous one is acknowledged only adds latency.
    int on = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    posixForgetSocket(descriptor);  // a reused number starts without a pending error
    return descriptor;
}

int32_t BV_CALL lowerSend(SocketHandle handle, const char *data, int32_t length, int32_t flags) {
    int posix = 0;
    if (length < 0 || !posixFlags(flags, &posix)) return fail(WSA_E_INVAL);
    if (data == nullptr && length > 0) return fail(WSA_E_FAULT);
    ssize_t result;
    // MSG_NOSIGNAL: a peer that has gone must show as an error, not kill the host.
    do {
        result = send(handle, data, (size_t)length, posix | MSG_NOSIGNAL);
    } while (result < 0 && errno == EINTR);
    return transferResult(handle, result, WAIT_WRITABLE);
}

int32_t BV_CALL lowerRecv(SocketHandle handle, char *buffer, int32_t length, int32_t flags) {
    int posix = 0;
    if (length < 0 || !posixFlags(flags, &posix)) return fail(WSA_E_INVAL);
    if (buffer == nullptr && length > 0) return fail(WSA_E_FAULT);
    ssize_t result;
    do {
        result = recv(handle, buffer, (size_t)length, posix);
    } while (result < 0 && errno == EINTR);
    return transferResult(handle, result, WAIT_READABLE);
}

int32_t BV_CALL lowerClose(SocketHandle handle) {
    if (!isSocketDescriptor(handle)) return fail(WSA_E_NOTSOCK);
    forgetWouldBlock(handle);
    // Before the number is given back, so a socket that reuses it starts clean.
    posixForgetSocket(handle);
    shutAndDrain(handle);
    // Linux releases the descriptor even when close reports EINTR; never retry.
    if (close(handle) != 0 && errno != EINTR) {
        reportErrno(errno);
        return -1;
    }
    return 0;
}

SocketHandle BV_CALL lowerAfterConnect(SocketHandle handle) { return handle; }
