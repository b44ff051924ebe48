// The idle routine the library calls on every would-block wait, and a host may
// call itself while the upper interface says "would block".  As on POSIX it
// waits for the socket that blocked, so the wait ends as soon as the socket is
// ready and, when nothing arrives, lasts the time asked for.
#include "brenvale_host.h"
#include "monotonic_clock.h"
#include "socket_api.h"
#include "would_block.h"

namespace {

// Selects on one socket until it is ready or the time is up.  A handle that
// is no socket any more fails at once: it is dropped, so that this and every
// later wait sleeps instead of returning at once.
void waitForSocket(SocketHandle handle, WaitDirection direction, int32_t milliseconds) {
    int64_t deadline = monotonicMilliseconds() + milliseconds;
    fd_set set;
    FD_ZERO(&set);
    FD_SET((SOCKET)(uint32_t)handle, &set);
    timeval wait{(long)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000};
    fd_set *readable = direction == WAIT_READABLE ? &set : nullptr;
    fd_set *writable = direction == WAIT_WRITABLE ? &set : nullptr;
    if (select(0, readable, writable, nullptr, &wait) != SOCKET_ERROR) return;
    forgetWouldBlock(handle);
    int64_t left = deadline - monotonicMilliseconds();
    if (left > 0) Sleep((DWORD)left);
}

}  // namespace

int32_t BV_CALL hostIdle(int32_t milliseconds) {
    if (milliseconds <= 0) return 0;
    SocketHandle handle = SOCKET_NONE;
    WaitDirection direction = WAIT_READABLE;
    // The thread's last error is Winsock's and the library's: it reads the
    // lower interface's error after this call, so select must not change it.
    DWORD saved = GetLastError();
    if (lastWouldBlock(&handle, &direction))
        waitForSocket(handle, direction, milliseconds);
    else
        Sleep((DWORD)milliseconds);
    SetLastError(saved);
    return 0;
}
