// The race of happy eyeballs (RFC 8305) over non-blocking descriptors: the
// addresses are tried in their order, each one a head start after the one
// before it or at once when that one fails, and the first connection made
// wins.  How the race waits is its caller's: the plain lower interface
// polls, the forwarder suspends the connection's fiber.
#pragma once

#include <poll.h>
#include <stdint.h>

#include "brenvale.h"
#include "happy_eyeballs_addresses.h"

// RFC 8305 recommends 250 ms as the "Connection Attempt Delay" (at least
// 100 ms, at most 2 s): long enough that a working IPv6 path answers first
// on any ordinary network, short enough that a broken one costs little.
constexpr int64_t RACE_HEAD_START_MS = 250;

// At most this many attempts at once: one per family in the usual case,
// which also keeps within the two descriptors a fiber can wait on.
constexpr int RACE_IN_FLIGHT_MAX = 2;

struct RaceWaiter {
    // Waits until a descriptor of fds is ready or the time (monotonic
    // milliseconds) has come, whichever is first; fills their revents.
    void (*wait)(pollfd *fds, int count, int64_t deadlineMs, void *context);
    // Before a descriptor it waited on is closed; may be null.
    void (*forget)(int fd, void *context);
    void *context;
};

// The waiter that polls on the calling thread.
RaceWaiter pollingRaceWaiter();

// The waiter the host set (hostSetRaceWaiter), or the polling one.
RaceWaiter currentRaceWaiter();

// The descriptor connected first (non-blocking, close-on-exec), every other
// attempt closed; or -1 with the errno value of the last failure in *error
// (ETIMEDOUT when the deadline came first).
int raceConnect(const RaceAddresses &addresses, int64_t deadlineMs, const RaceWaiter &waiter,
                int *error);

// Puts the winner's socket behind handle, so the library's handle stays the
// one it knows: handle keeps its descriptor flags and gets the file status
// flags given.  The winner's own number is closed either way.  0, or an
// errno value.
int takeOverHandle(SocketHandle handle, int winner, int statusFlags, const RaceWaiter &waiter);
