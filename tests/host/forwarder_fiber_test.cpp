// The forwarder's event loop on its own, over socket pairs: the waits that
// its watching kept from one wait to the next could get wrong (a number
// reused after a close, a descriptor left ready while its fiber waits for
// something else, one descriptor in both slots), and revents as poll gives
// them, the extra descriptors' among them; and the switch between stacks,
// which must hand each fiber back its own registers, errno and an aligned
// stack.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "forwarder_fiber.h"

namespace {

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd); }
    void close() {
        for (int &end : fd) {
            if (end < 0) continue;
            fiberForget(end);
            ::close(end);
            end = -1;
        }
    }
    ~Pair() { close(); }
};

FiberWait readable(int fd, int64_t deadlineMs = -1) {
    FiberWait wait;
    wait.fd[0] = fd;
    wait.events[0] = POLLIN;
    wait.deadlineMs = deadlineMs;
    return wait;
}

// Turns until every fiber has ended; how many it took.
int runToEnd(pollfd *extra = nullptr, int extraCount = 0) {
    int turns = 0;
    while (fiberCount() > 0 && turns < 1000) {
        EXPECT_GE(fiberTurn(extra, extraCount, 5000), 0);
        turns += 1;
    }
    return turns;
}

struct Seen {
    short revents[3] = {0, 0, 0};
    int fds[2] = {-1, -1};
};

// The socket that takes a closed one's number must be watched anew, though
// the same fiber waits on it for the same events.
void reuseNumber(void *argument) {
    Seen *seen = (Seen *)argument;
    for (int round = 0; round < 2; ++round) {
        Pair pair;
        seen->fds[round] = pair.fd[0];
        write(pair.fd[1], "x", 1);
        FiberWait wait = readable(pair.fd[0], monotonicMilliseconds() + 2000);
        fiberSuspend(&wait);
        seen->revents[round] = wait.revents[0];
    }
}

TEST(ForwarderLoop, ASocketThatReusesAClosedOnesNumberIsWatched) {
    Seen seen;
    ASSERT_TRUE(fiberStart(reuseNumber, &seen));
    runToEnd();
    EXPECT_EQ(seen.fds[0], seen.fds[1]);  // the case this is about
    EXPECT_EQ(seen.revents[0], POLLIN);
    EXPECT_EQ(seen.revents[1], POLLIN);
}

// Resumed by a readable socket it leaves unread, the fiber then waits for a
// time alone: the loop must sleep until then, not turn on the ready socket.
void leaveReadyThenSleep(void *argument) {
    int64_t *slept = (int64_t *)argument;
    Pair pair;
    write(pair.fd[1], "x", 1);
    FiberWait first = readable(pair.fd[0]);
    fiberSuspend(&first);
    int64_t started = monotonicMilliseconds();
    FiberWait timeOnly;
    timeOnly.deadlineMs = started + 100;
    fiberSuspend(&timeOnly);
    *slept = monotonicMilliseconds() - started;
}

TEST(ForwarderLoop, AReadySocketNobodyWaitsOnDoesNotKeepTheLoopTurning) {
    int64_t slept = 0;
    ASSERT_TRUE(fiberStart(leaveReadyThenSleep, &slept));
    EXPECT_LE(runToEnd(), 4);
    EXPECT_GE(slept, 100);
}

// One descriptor in both slots, and a hang-up beside an extra descriptor.
void bothSlotsThenHangUp(void *argument) {
    Seen *seen = (Seen *)argument;
    Pair pair;
    write(pair.fd[1], "x", 1);
    FiberWait both = readable(pair.fd[0]);
    both.fd[1] = pair.fd[0];
    both.events[1] = POLLOUT;
    fiberSuspend(&both);
    seen->revents[0] = both.revents[0];
    seen->revents[1] = both.revents[1];
    ::close(pair.fd[1]);  // never waited on, so nothing to forget
    pair.fd[1] = -1;
    char got;
    read(pair.fd[0], &got, 1);
    FiberWait hungUp = readable(pair.fd[0]);
    fiberSuspend(&hungUp);
    seen->revents[2] = hungUp.revents[0];
}

TEST(ForwarderLoop, ReventsAsPollGivesThem) {
    Pair extraPair;
    write(extraPair.fd[1], "x", 1);
    pollfd extra{extraPair.fd[0], POLLIN, 0};
    Seen seen;
    ASSERT_TRUE(fiberStart(bothSlotsThenHangUp, &seen));
    EXPECT_EQ(fiberTurn(&extra, 1, 5000), 1);
    EXPECT_EQ(extra.revents, POLLIN);
    runToEnd(&extra, 1);
    EXPECT_EQ(seen.revents[0], POLLIN);
    EXPECT_EQ(seen.revents[1], POLLOUT);
    EXPECT_TRUE(seen.revents[2] & POLLHUP) << seen.revents[2];
    fiberForget(extra.fd);
}

// Each fiber keeps a sum in whatever registers the compiler picks, an
// aligned local and its own errno, switching away on every round; another
// fiber's rounds run in between.
struct Rounds {
    int id;
    double sum = 0;
    int misaligned = 0;
    int wrongErrno = 0;
};

__attribute__((noinline)) bool alignedOnStack() {
    alignas(16) volatile char local[16] = {};
    return ((uintptr_t)local & 15) == 0;
}

void countRounds(void *argument) {
    Rounds *rounds = (Rounds *)argument;
    int64_t kept = rounds->id;
    double sum = 0;
    for (int round = 1; round <= 50; ++round) {
        if (!alignedOnStack()) rounds->misaligned += 1;
        errno = rounds->id * 1000 + round;
        FiberWait wait;
        wait.deadlineMs = monotonicMilliseconds();  // due at once: back next turn
        fiberSuspend(&wait);
        if (errno != rounds->id * 1000 + round) rounds->wrongErrno += 1;
        sum += (double)(kept * round) / 4.0;
        kept += 1;
    }
    rounds->sum = sum;
}

TEST(ForwarderLoop, EachFiberGetsItsOwnStateBackAfterEverySwitch) {
    Rounds rounds[3] = {{1}, {2}, {3}};
    for (Rounds &each : rounds) ASSERT_TRUE(fiberStart(countRounds, &each));
    runToEnd();
    for (const Rounds &each : rounds) {
        double expected = 0;
        for (int round = 1; round <= 50; ++round)
            expected += (double)((each.id + round - 1) * round) / 4.0;
        EXPECT_EQ(each.sum, expected) << each.id;
        EXPECT_EQ(each.misaligned, 0) << each.id;
        EXPECT_EQ(each.wrongErrno, 0) << each.id;
    }
}

}  // namespace
