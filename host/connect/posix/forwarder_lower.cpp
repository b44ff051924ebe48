#include "forwarder_lower.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "brenvale_host.h"
#include "brenvale_posix.h"
#include "forwarder_fiber.h"

namespace {

// The plain lower interface bounds its own connect by 30 s and its close's
// drain by 2 s; the same bounds here.
constexpr int64_t CONNECT_BOUND_MS = 30000;
constexpr int64_t CLOSE_DRAIN_MS = 2000;

constexpr int32_t WSA_E_CONNREFUSED_CODE = 10061;
constexpr int32_t WSA_E_TIMEDOUT_CODE = 10060;
constexpr int32_t WSA_E_HOSTUNREACH_CODE = 10065;

const SocketInterface &plain() { return *hostLowerInterface(); }

// The socket and direction the fiber's last lower call would have blocked
// on: what its next idle call waits for.  One fiber runs at a time, and the
// library calls idle right after the would-block, so one cell serves all.
struct BlockedOn {
    SocketHandle handle = SOCKET_NONE;
    short events = 0;
};
BlockedOn blocked;

void noteResult(SocketHandle handle, int32_t result, short events) {
    if (result < 0 && posixGetLastError() == WSA_E_WOULDBLOCK) blocked = BlockedOn{handle, events};
    else if (blocked.handle == handle) blocked = BlockedOn{};
}

// Waits on one socket from inside the fiber; false when the time is up.
bool suspendOn(SocketHandle handle, short events, int64_t deadlineMs) {
    FiberWait wait;
    wait.fd[0] = handle;
    wait.events[0] = events;
    wait.deadlineMs = deadlineMs;
    fiberSuspend(&wait);
    return wait.revents[0] != 0;
}

int32_t winsockConnectError(int error) {
    switch (error) {
        case ENETUNREACH: return WSA_E_NETUNREACH;
        case EHOSTUNREACH: return WSA_E_HOSTUNREACH_CODE;
        case ETIMEDOUT: return WSA_E_TIMEDOUT_CODE;
        default: return WSA_E_CONNREFUSED_CODE;
    }
}

int32_t failWith(int32_t code) {
    posixSetLastError(code);
    return -1;
}

// The plain connect on a non-blocking socket answers 10035 at once; the
// wait for the connection is then the fiber's, with the same bound.
int32_t BV_CALL fiberConnect(SocketHandle handle, const SocketAddressIn *address, int32_t length) {
    int flags = fcntl(handle, F_GETFL);
    if (fiberCurrent() == nullptr || flags < 0) return plain().connect(handle, address, length);
    fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    int32_t result = plain().connect(handle, address, length);
    if (result == 0 || posixGetLastError() != WSA_E_WOULDBLOCK) return result;
    if (!suspendOn(handle, POLLOUT, fiberNowMs() + CONNECT_BOUND_MS))
        return failWith(WSA_E_TIMEDOUT_CODE);
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    return error == 0 ? 0 : failWith(winsockConnectError(error));
}

int32_t BV_CALL fiberSend(SocketHandle handle, const char *data, int32_t length, int32_t flags) {
    int32_t result = plain().send(handle, data, length, flags);
    noteResult(handle, result, POLLOUT);
    return result;
}

int32_t BV_CALL fiberRecv(SocketHandle handle, char *buffer, int32_t length, int32_t flags) {
    int32_t result = plain().recv(handle, buffer, length, flags);
    noteResult(handle, result, POLLIN);
    return result;
}

// As the plain close: our side shut, what the peer still sends read and
// dropped until it ends its side or the time is up, so unread bytes cannot
// turn the close into a reset; then closed.  The drain waits in the fiber.
int32_t BV_CALL fiberClose(SocketHandle handle) {
    if (blocked.handle == handle) blocked = BlockedOn{};
    fiberForget(handle);
    if (fiberCurrent() == nullptr || shutdown(handle, SHUT_WR) != 0) return plain().close(handle);
    int64_t deadline = fiberNowMs() + CLOSE_DRAIN_MS;
    char scrap[2048];
    for (;;) {
        ssize_t got = recv(handle, scrap, sizeof scrap, MSG_DONTWAIT);
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
        if (!suspendOn(handle, POLLIN, deadline)) break;
    }
    return plain().close(handle);
}

SocketInterface fiberTable() {
    SocketInterface table = plain();
    table.connect = fiberConnect;
    table.send = fiberSend;
    table.sendAgain = fiberSend;
    table.recv = fiberRecv;
    table.recvAgain = fiberRecv;
    table.close = fiberClose;
    return table;
}

}  // namespace

const SocketInterface *forwarderLowerInterface() {
    static const SocketInterface table = fiberTable();
    return &table;
}

// The library counts each call as the given milliseconds of waiting; the
// fiber is resumed when its socket is ready or that time has passed, as the
// plain idle routine returns.
int32_t BV_CALL forwarderIdle(int32_t milliseconds) {
    if (fiberCurrent() == nullptr) return hostIdle(milliseconds);
    FiberWait wait;
    if (blocked.handle != SOCKET_NONE) {
        wait.fd[0] = blocked.handle;
        wait.events[0] = blocked.events;
    }
    wait.deadlineMs = fiberNowMs() + (milliseconds > 0 ? milliseconds : 0);
    fiberSuspend(&wait);
    return 0;
}
