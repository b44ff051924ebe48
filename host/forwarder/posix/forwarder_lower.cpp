#include "forwarder_lower.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "brenvale_host.h"
#include "brenvale_posix.h"
#include "forwarder_fiber.h"
#include "forwarder_lookup.h"

namespace {

// The plain lower interface bounds its close's drain by 2 s; the same bound
// here.  The connect's bound is the command line's.
constexpr int64_t CLOSE_DRAIN_MS = 2000;
int64_t connectBoundMs = 30000;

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

// What is known of each lower socket, by descriptor; cleared when it closes.
struct SocketState {
    bool ended = false;    // a receive met the end of the TCP stream
    bool lettingGo = false;  // forwarderLetGo
    bool connected = false;  // its TCP connect was made
};
std::vector<SocketState> sockets;

SocketState &stateOf(SocketHandle handle) {
    if ((size_t)handle >= sockets.size()) sockets.resize((size_t)handle + 1);
    return sockets[(size_t)handle];
}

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

// The plain connect's race over a name's two families waits here: the
// fiber is suspended on the attempts in flight.
void fiberRaceWait(const int32_t *fds, int16_t *ready, int32_t count, int64_t deadlineMs) {
    FiberWait wait;
    for (int32_t k = 0; k < count && k < 2; ++k) {
        wait.fd[k] = fds[k];
        wait.events[k] = POLLOUT;
    }
    wait.deadlineMs = deadlineMs;
    if (fiberCurrent() != nullptr) {
        fiberSuspend(&wait);
    } else {  // on the loop's own stack, at start: nothing else to serve yet
        pollfd entries[2] = {{wait.fd[0], POLLOUT, 0}, {wait.fd[1], POLLOUT, 0}};
        int64_t left = deadlineMs - monotonicMilliseconds();
        poll(entries, (nfds_t)(count < 2 ? count : 2), left > 0 ? (int)left : 0);
        wait.revents[0] = entries[0].revents;
        wait.revents[1] = entries[1].revents;
    }
    for (int32_t k = 0; k < count && k < 2; ++k) ready[k] = wait.revents[k];
}

void fiberRaceForget(int32_t fd) { fiberForget(fd); }

// The plain connect on a non-blocking socket answers 10035 at once; the
// wait for the connection is then the fiber's, with the same bound.  A name
// token's race is the plain connect's, waiting in the fiber.
int32_t BV_CALL fiberConnect(SocketHandle handle, const SocketAddressIn *address, int32_t length) {
    int flags = fcntl(handle, F_GETFL);
    if (fiberCurrent() == nullptr || flags < 0) return plain().connect(handle, address, length);
    fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    int32_t result = plain().connect(handle, address, length);
    if (result != 0 && posixGetLastError() != WSA_E_WOULDBLOCK && address != nullptr)
        lookupDistrust(&address->address);
    if (result == 0) stateOf(handle).connected = true;
    if (result == 0 || posixGetLastError() != WSA_E_WOULDBLOCK) return result;
    int error = ETIMEDOUT;
    if (suspendOn(handle, POLLOUT, monotonicMilliseconds() + connectBoundMs)) {
        socklen_t size = sizeof error;
        if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
    if (error == 0) {
        stateOf(handle).connected = true;
        return 0;
    }
    // The address the name gave may be the one that no longer answers.
    if (address != nullptr) lookupDistrust(&address->address);
    return failWith(winsockConnectError(error));
}

int32_t BV_CALL fiberSend(SocketHandle handle, const char *data, int32_t length, int32_t flags) {
    int32_t result = plain().send(handle, data, length, flags);
    noteResult(handle, result, POLLOUT);
    return result;
}

int32_t BV_CALL fiberRecv(SocketHandle handle, char *buffer, int32_t length, int32_t flags) {
    if (handle >= 0 && stateOf(handle).lettingGo) return 0;
    int32_t result = plain().recv(handle, buffer, length, flags);
    noteResult(handle, result, POLLIN);
    if (result == 0 && length > 0) stateOf(handle).ended = true;
    return result;
}

SocketHandle BV_CALL fiberSocket(int32_t family, int32_t type, int32_t protocol) {
    SocketHandle handle = plain().socket(family, type, protocol);
    if (handle >= 0) stateOf(handle) = SocketState{};
    return handle;
}

// Reads and drops what the peer still sends until it ends its side or the
// time is up, so unread bytes cannot turn the close into a reset; a peer
// that keeps sending gets a turn of the loop between reads like any other.
void drainInFiber(SocketHandle handle) {
    int64_t deadline = monotonicMilliseconds() + CLOSE_DRAIN_MS;
    char scrap[16384];
    while (monotonicMilliseconds() < deadline) {
        ssize_t got = recv(handle, scrap, sizeof scrap, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return;
        // Data: the next read after the others' turn; none: wait for some.
        if (!suspendOn(handle, POLLIN, got > 0 ? monotonicMilliseconds() : deadline) && got < 0) return;
    }
}

// As the plain close: our side shut, the drain, then closed.  The drain waits
// in the fiber; the plain close's own would then wait again, holding the
// whole loop, so the descriptor is closed here.  Letting go there is no
// drain: the unread bytes make the close a reset, and the server learns at
// once that nobody reads any more.
int32_t BV_CALL fiberClose(SocketHandle handle) {
    if (blocked.handle == handle) blocked = BlockedOn{};
    fiberForget(handle);
    bool lettingGo = false;
    if (handle >= 0) {
        lettingGo = stateOf(handle).lettingGo;
        stateOf(handle) = SocketState{};
    }
    if (fiberCurrent() == nullptr || shutdown(handle, SHUT_WR) != 0) return plain().close(handle);
    if (!lettingGo) drainInFiber(handle);
    posixForgetSocket(handle);
    close(handle);  // Linux releases the descriptor even when close reports EINTR
    return 0;
}

SocketInterface fiberTable() {
    SocketInterface table = plain();
    table.socket = fiberSocket;
    table.connect = fiberConnect;
    table.hostByName = lookupHost;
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
    hostSetRaceWaiter(fiberRaceWait, fiberRaceForget);
    return &table;
}

void forwarderSetConnectBound(uint32_t milliseconds) {
    connectBoundMs = milliseconds == 0 ? 1 : milliseconds;
    hostSetConnectTimeout(milliseconds);  // the bound of a name's race
}

bool forwarderLowerEnded(SocketHandle handle) {
    return handle >= 0 && (size_t)handle < sockets.size() && sockets[(size_t)handle].ended;
}

bool forwarderLowerConnected(SocketHandle handle) {
    return handle >= 0 && (size_t)handle < sockets.size() && sockets[(size_t)handle].connected;
}

void forwarderLetGo(SocketHandle handle) {
    if (handle >= 0) stateOf(handle).lettingGo = true;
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
    wait.deadlineMs = monotonicMilliseconds() + (milliseconds > 0 ? milliseconds : 0);
    fiberSuspend(&wait);
    return 0;
}
