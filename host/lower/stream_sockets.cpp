#include "stream_sockets.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "brenvale_posix.h"
#include "winsock_errors.h"
#include "would_block.h"

namespace {

constexpr int32_t WINSOCK_MSG_OOB = 1;
constexpr int32_t WINSOCK_MSG_PEEK = 2;
constexpr int32_t WINSOCK_MSG_DONTROUTE = 4;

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
    // Linux releases the descriptor even when close reports EINTR; never retry.
    if (close(handle) != 0 && errno != EINTR) {
        reportErrno(errno);
        return -1;
    }
    return 0;
}

SocketHandle BV_CALL lowerAfterConnect(SocketHandle handle) { return handle; }
