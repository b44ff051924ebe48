// The forwarder's connections, each run as a fiber of the one thread: every
// library call may wait (the handshake, a receive that waits for a whole
// record, a send the server is slow to take, the close's drain), and the
// library waits by calling the host's idle routine.  That routine suspends
// the fiber, so the event loop serves every other connection meanwhile and
// resumes this one when its socket is ready or its step of time is up.
#pragma once

#include "monotonic_clock.h"  // the deadlines are on the host layer's one clock

#include "forwarder_poll.h"
#include <stdint.h>

struct Fiber;

// What a suspended fiber waits for: up to two descriptors, and a time.
struct FiberWait {
    int fd[2] = {-1, -1};
    short events[2] = {0, 0};
    short revents[2] = {0, 0};  // filled when it is resumed
    int64_t deadlineMs = -1;    // -1: no time limit
};

typedef void (*FiberBody)(void *argument);

// Starts body(argument) on a stack of its own and runs it until it first
// suspends or ends.  False when no stack could be had.
bool fiberStart(FiberBody body, void *argument);

// The fiber running now, or null on the event loop's own stack.
Fiber *fiberCurrent();

// From inside a fiber: back to the event loop until the wait is met; the
// wait's revents then tell what happened, as poll's would (POLLNVAL for a
// descriptor that cannot be waited on).  A descriptor belongs to one fiber
// (or to the loop's extras) at a time.  The thread's last error and errno
// are the fiber's own again when it returns.
void fiberSuspend(FiberWait *wait);

// Before a descriptor that a fiber or the loop has waited on is closed: it
// stays watched between waits, and a closed descriptor's number may come
// back at once for a new socket, which would then never be watched.
void fiberForget(int fd);

// One turn of the event loop's side: wait for the suspended fibers' waits
// together with the extra descriptors (their revents filled as poll fills
// them), for at most timeoutMs (-1: no limit), then resume the fibers whose
// wait is met.  A turn costs what is ready and what is due, however many
// fibers wait.  Returns how many extras are ready (0 also when a signal cut
// the wait short), or -1 with errno when the wait failed.
int fiberTurn(pollfd *extra, int extraCount, int timeoutMs);

// Fibers started and not yet ended.
int fiberCount();
