// The proxy's end of a connection, over the next interface's send and
// receive.  No receive is made before the socket has something to read, so
// a proxy that accepts and says nothing cannot hold a blocking socket
// forever: the route's idle routine waits for it (the forwarder's suspends
// the connection's fiber), within one bound for the whole exchange.
#include "monotonic_clock.h"
#include "route_record.h"
#include "would_block.h"

namespace {

constexpr uint32_t DEFAULT_ANSWER_WAIT_MS = 30000;
constexpr int32_t IDLE_STEP_MS = 10;

// One wait of the idle routine for the socket, false once the time is up.
bool idleAgain(RouteStream *stream, WaitDirection direction) {
    if (monotonicMilliseconds() >= stream->deadlineMs) return false;
    rememberWouldBlock(stream->handle, direction);
    IdleCallback idle = stream->route->idle != nullptr ? stream->route->idle : hostIdle;
    idle(IDLE_STEP_MS);
    return true;
}

// True when the call may be made again: it would have blocked and there is
// time left, which the idle routine has now waited through.
bool waitedForReadiness(RouteStream *stream, WaitDirection direction) {
    return routeLastError() == WSA_E_WOULDBLOCK && idleAgain(stream, direction);
}

int32_t failure() {
    int32_t code = routeLastError();
    return code == WSA_E_WOULDBLOCK ? (int32_t)WSA_E_TIMEDOUT : code;
}

}  // namespace

void routeStreamStart(RouteStream *stream, const Route *route, SocketHandle handle) {
    stream->route = route;
    stream->handle = handle;
    uint32_t wait = route->answerWaitMs != 0 ? route->answerWaitMs : DEFAULT_ANSWER_WAIT_MS;
    stream->deadlineMs = monotonicMilliseconds() + wait;
}

int32_t routeWriteAll(RouteStream *stream, const uint8_t *bytes, size_t length) {
    const SocketInterface &next = stream->route->next;
    while (length > 0) {
        int32_t chunk = length > 65536 ? 65536 : (int32_t)length;
        int32_t sent = next.send(stream->handle, (const char *)bytes, chunk, 0);
        if (sent > 0) {
            bytes += sent;
            length -= (size_t)sent;
        } else if (!waitedForReadiness(stream, WAIT_WRITABLE)) {
            return failure();
        }
    }
    return 0;
}

int32_t routeReadSome(RouteStream *stream, uint8_t *bytes, size_t capacity, size_t *moved) {
    const SocketInterface &next = stream->route->next;
    int32_t chunk = capacity > 65536 ? 65536 : (int32_t)capacity;
    for (;;) {
        if (!routeReadable(stream->handle)) {
            if (idleAgain(stream, WAIT_READABLE)) continue;
            routeFailureSet("the proxy %s:%u did not answer in time", stream->route->proxyHost,
                            (unsigned)stream->route->proxyPort);
            return WSA_E_TIMEDOUT;
        }
        forgetWouldBlock(stream->handle);
        int32_t got = next.recv(stream->handle, (char *)bytes, chunk, 0);
        if (got > 0) {
            *moved = (size_t)got;
            return 0;
        }
        if (got == 0) {
            routeFailureSet("the proxy ended the connection before its answer was complete");
            return ROUTE_PROXY_BAD_ANSWER;
        }
        if (!waitedForReadiness(stream, WAIT_READABLE)) return failure();
    }
}

int32_t routeReadExactly(RouteStream *stream, uint8_t *bytes, size_t length) {
    while (length > 0) {
        size_t moved = 0;
        int32_t status = routeReadSome(stream, bytes, length, &moved);
        if (status != 0) return status;
        bytes += moved;
        length -= moved;
    }
    return 0;
}
