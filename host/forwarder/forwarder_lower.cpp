#include "forwarder_lower.h"

#include <vector>

#if !defined(_WIN32)
#include <poll.h>
#endif

#include "brenvale_host.h"
#include "forwarder_fiber.h"
#include "forwarder_lookup.h"
#include "forwarder_system.h"

namespace {

// The plain lower interface bounds its close's drain by 2 s; the same bound
// here.  The connect's bound is the command line's.
constexpr int64_t CLOSE_DRAIN_MS = 2000;
int64_t connectBoundMs = 30000;

constexpr int32_t WSA_E_TIMEDOUT_CODE = 10060;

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
    if (result < 0 && threadLastError() == WSA_E_WOULDBLOCK) blocked = BlockedOn{handle, events};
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

int32_t failWith(int32_t code) {
    setThreadLastError(code);
    return -1;
}

#if !defined(_WIN32)
// The plain connect's race over a name's two families (only the POSIX host
// layer races them) waits here: the fiber is suspended on the attempts in
// flight.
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
#endif

// The connect on a non-blocking socket answers 10035 at once; the wait for
// the connection is then the fiber's, with the same bound.  A name token's
// race is the plain connect's, waiting in the fiber.
int32_t BV_CALL fiberConnect(SocketHandle handle, const SocketAddressIn *address, int32_t length) {
    if (fiberCurrent() == nullptr || !makeConnectNonBlocking(handle))
        return plain().connect(handle, address, length);
    int32_t result = startConnect(handle, address, length);
    if (result != 0 && threadLastError() != WSA_E_WOULDBLOCK && address != nullptr)
        lookupDistrust(&address->address);
    if (result == 0) stateOf(handle).connected = true;
    if (result == 0 || threadLastError() != WSA_E_WOULDBLOCK) return result;
    int32_t error = WSA_E_TIMEDOUT_CODE;
    if (suspendOn(handle, POLLOUT, monotonicMilliseconds() + connectBoundMs))
        error = connectOutcome(handle);
    if (error == 0) {
        stateOf(handle).connected = true;
        return 0;
    }
    // The address the name gave may be the one that no longer answers.
    if (address != nullptr) lookupDistrust(&address->address);
    return failWith(error);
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
        int32_t got = plainReceive(handle, scrap, sizeof scrap);
        int failure = got < 0 ? socketFailure() : 0;
        if (got < 0 && failureIsInterruption(failure)) continue;
        if (got == 0 || (got < 0 && !failureIsWouldBlock(failure))) return;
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
    if (fiberCurrent() == nullptr || !plainShutSending(handle)) return plain().close(handle);
    if (!lettingGo) drainInFiber(handle);
    closeLowerSocket(handle);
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
#if !defined(_WIN32)
    hostSetRaceWaiter(fiberRaceWait, fiberRaceForget);
#endif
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
