/*
 * Keeps one watch for the whole process on the open connection and closes it once both the last
 * byte on the lower socket and the client's own last progress are a full limit old. Arming copies
 * the connection's interface and handle, because the idle routine is given only a wait time and
 * must still be able to close. Disarming clears the limit but keeps the closed mark, which is read
 * after the transfer.
 */
#include "idle_timeout.h"

#include "brenvale_host.h"
#include "client_platform.h"
#include "monotonic_clock.h"
#include "watched_lower.h"

namespace {

struct IdleWatch {
    uint32_t limitMs = 0;  // 0: not armed
    SocketInterface tls{};
    SocketHandle handle = SOCKET_NONE;
    int64_t localProgressMs = 0;
    bool closed = false;
};

IdleWatch watch;

int64_t lastActivityMs() {
    int64_t moved = lowerTraffic().lastMovedMs;
    return moved > watch.localProgressMs ? moved : watch.localProgressMs;
}

}  // namespace

void armIdleTimeout(uint32_t milliseconds, const Connection &connection) {
    watch = IdleWatch{};
    watch.limitMs = milliseconds;
    watch.tls = connection.tls;
    watch.handle = connection.handle;
    watch.localProgressMs = monotonicMilliseconds();
}

void disarmIdleTimeout() { watch.limitMs = 0; }

int idleMillisecondsLeft() {
    if (watch.limitMs == 0 || watch.closed) return -1;
    // With a limit of 5000, last activity at 12000 and now 15000, 2000 ms are left. From 17000 on
    // the result is 0, since a negative one would read as not armed.
    int64_t left = lastActivityMs() + watch.limitMs - monotonicMilliseconds();
    return left > 0 ? (int)left : 0;
}

bool closeIfIdle() {
    if (watch.closed) return true;
    if (watch.limitMs == 0 || idleMillisecondsLeft() > 0) return false;
    // Marked first: the close may wait, and call this routine, itself.
    watch.closed = true;
    // The peer has stopped: nothing it still holds is worth waiting for.
    closeOnSilentPeer(Connection{watch.tls, watch.handle});
    return true;
}

void closeOnSilentPeer(const Connection &connection) {
    shutSocketBothWays(connection.handle);
    connection.tls.close(connection.handle);
}

void noteLocalProgress() { watch.localProgressMs = monotonicMilliseconds(); }

bool closedForIdleness() { return watch.closed; }

int32_t BV_CALL clientIdle(int32_t milliseconds) {
    hostIdle(milliseconds);
    closeIfIdle();
    return 0;
}
