#include "stream_sockets.h"

#include "monotonic_clock.h"
#include "socket_api.h"
#include "winsock_errors.h"
#include "would_block.h"

namespace {

// Winsock's own flag values; the POSIX build accepts the same three.
constexpr int32_t KNOWN_FLAGS = MSG_OOB | MSG_PEEK | MSG_DONTROUTE;

// How long a close waits, in all, for the peer to end its side; the same as
// the POSIX build's (see there).
constexpr int64_t CLOSE_DRAIN_MS = 2000;

static_assert(sizeof(SOCKET) == sizeof(SocketHandle), "SOCKET is 32 bits on the x86 target");

SOCKET toSocket(SocketHandle handle) { return (SOCKET)(uint32_t)handle; }

int32_t fail(int32_t code) {
    reportWinsock(code);
    return -1;
}

bool argumentsFit(const void *data, int32_t length, int32_t flags, int32_t *code) {
    if (length < 0 || (flags & ~KNOWN_FLAGS) != 0) *code = WSA_E_INVAL;
    else if (data == nullptr && length > 0) *code = WSA_E_FAULT;
    else return true;
    return false;
}

// A would-block is remembered for the idle routine; any other outcome ends the
// wait on that socket.  Winsock's number stays in the thread's last error.
int32_t transferResult(SocketHandle handle, int result, WaitDirection direction) {
    if (result != SOCKET_ERROR) {
        forgetWouldBlock(handle);
        return result;
    }
    int32_t code = WSAGetLastError();
    if (code == WSA_E_WOULDBLOCK) rememberWouldBlock(handle, direction);
    reportWinsock(code);
    return -1;
}

// Waits up to milliseconds for the socket to be readable; false when it is
// not (time up, or select failed).
bool waitReadable(SOCKET socket, int64_t milliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval wait{(long)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000};
    return select(0, &readable, nullptr, nullptr, &wait) > 0;
}

// As on POSIX: a close with unread bytes, or bytes arriving after it, makes
// the stack reset the connection and lose what the peer has not read yet.
// The sending side is shut first, then what the peer still sends is read and
// dropped until it ends its side, a failure, or the time is up.  A socket
// that was never connected has nothing to drain (shutdown fails, 10057).
// The socket is made non-blocking and read before each wait: one whose
// receiving side the host has shut already fails its receive at once (10058),
// where a wait for it to become readable would last the whole time.
void shutAndDrain(SOCKET socket) {
    if (shutdown(socket, SD_SEND) != 0) return;
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    char scrap[4096];
    int64_t deadline = monotonicMilliseconds() + CLOSE_DRAIN_MS;
    for (;;) {
        int got = recv(socket, scrap, sizeof scrap, 0);
        if (got == 0) return;  // the peer ended its side: a clean close follows
        if (got == SOCKET_ERROR && WSAGetLastError() != WSA_E_WOULDBLOCK) return;
        int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0) return;
        if (got == SOCKET_ERROR && !waitReadable(socket, left)) return;
    }
}

}  // namespace

bool isSocketDescriptor(SocketHandle handle) {
    int type = 0;
    int size = sizeof type;
    int32_t saved = WSAGetLastError();
    bool socket = handle != SOCKET_NONE &&
                  getsockopt(toSocket(handle), SOL_SOCKET, SO_TYPE, (char *)&type, &size) == 0;
    WSASetLastError(saved);
    return socket;
}

SocketHandle BV_CALL lowerSocket(int32_t family, int32_t type, int32_t protocol) {
    if (family != ADDRESS_FAMILY_INET) return fail(WSA_E_AFNOSUPPORT);
    if (type != SOCKET_TYPE_STREAM) return fail(WSA_E_SOCKTNOSUPPORT);
    if (protocol != 0 && protocol != IPPROTO_TCP) return fail(WSA_E_PROTONOSUPPORT);
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return SOCKET_NONE;  // Winsock's number is already set
    // Not handed to child processes, as the POSIX build's SOCK_CLOEXEC.
    SetHandleInformation((HANDLE)socket, HANDLE_FLAG_INHERIT, 0);
    // The library hands each TLS record to send in one piece; holding a small
    // record back until the previous one is acknowledged only adds latency.
    BOOL on = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, (const char *)&on, sizeof on);
    return (SocketHandle)(uint32_t)socket;
}

int32_t BV_CALL lowerSend(SocketHandle handle, const char *data, int32_t length, int32_t flags) {
    int32_t code = 0;
    if (!argumentsFit(data, length, flags, &code)) return fail(code);
    return transferResult(handle, send(toSocket(handle), data, length, flags), WAIT_WRITABLE);
}

int32_t BV_CALL lowerRecv(SocketHandle handle, char *buffer, int32_t length, int32_t flags) {
    int32_t code = 0;
    if (!argumentsFit(buffer, length, flags, &code)) return fail(code);
    return transferResult(handle, recv(toSocket(handle), buffer, length, flags), WAIT_READABLE);
}

int32_t BV_CALL lowerClose(SocketHandle handle) {
    if (!isSocketDescriptor(handle)) return fail(WSA_E_NOTSOCK);
    forgetWouldBlock(handle);
    shutAndDrain(toSocket(handle));
    if (closesocket(toSocket(handle)) != 0) return -1;  // Winsock's number is set
    return 0;
}

SocketHandle BV_CALL lowerAfterConnect(SocketHandle handle) { return handle; }
