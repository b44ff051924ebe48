// The idle routine the library calls on every would-block wait, and a host may
// call itself while the upper interface says "would block".  It waits for the
// socket that blocked, so the wait ends as soon as the socket is ready and, when
// nothing arrives, lasts the time asked for: a wait the library counts as 10 ms
// takes at most 10 ms of real time and no CPU.
#include <errno.h>
#include <poll.h>
#include <time.h>

#include "brenvale_host.h"
#include "monotonic_clock.h"
#include "would_block.h"

namespace {

void sleepMilliseconds(int32_t milliseconds) {
    timespec rest{milliseconds / 1000, (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

// Polls one socket until it is ready or the time is up; signals restart the
// poll with what is left of the time.
void waitForSocket(SocketHandle handle, WaitDirection direction, int32_t milliseconds) {
    pollfd entry{handle, (short)(direction == WAIT_READABLE ? POLLIN : POLLOUT), 0};
    int64_t deadline = monotonicMilliseconds() + milliseconds;
    for (;;) {
        int64_t left = deadline - monotonicMilliseconds();
        int result = poll(&entry, 1, left > 0 ? (int)left : 0);
        if (result >= 0 || errno != EINTR) break;
    }
    // A handle that is no descriptor any more would make every later wait
    // return at once; drop it so the next wait sleeps instead.
    if (entry.revents & POLLNVAL) forgetWouldBlock(handle);
}

}  // namespace

int32_t BV_CALL hostIdle(int32_t milliseconds) {
    if (milliseconds <= 0) return 0;
    SocketHandle handle = SOCKET_NONE;
    WaitDirection direction = WAIT_READABLE;
    // posixSetLastError is left alone: the library reads the lower interface's
    // error after this call.
    int savedErrno = errno;
    if (lastWouldBlock(&handle, &direction))
        waitForSocket(handle, direction, milliseconds);
    else
        sleepMilliseconds(milliseconds);
    errno = savedErrno;
    return 0;
}
