// Fibers, switched by forwarder_switch.h, which also gives each its stack.
//
// A turn of the loop costs what is ready, not what is waiting: the
// descriptors fibers wait on are watched (forwarder_readiness.h), and their
// time limits sit in a map ordered by time, so only the limits that are up
// are looked at.  A descriptor stays watched from one wait of its fiber to
// the next, since a connection waits on the same two sockets over and over;
// it is forgotten when the fiber closes it (fiberForget), when it is
// reported while its fiber waits for something else, and when its fiber
// ends.
#include "forwarder_fiber.h"

#include <errno.h>
#include <limits.h>

#include <map>
#include <vector>

#include "forwarder_system.h"
#include "forwarder_readiness.h"
#include "forwarder_switch.h"

using Deadlines = std::multimap<int64_t, Fiber *>;

struct Fiber {
    SwitchContext context;
    FiberBody body;
    void *argument;
    FiberWait *wait;  // while suspended
    bool ended;
    int32_t lastError;  // the thread's last error and errno, the fiber's own
    int savedErrno;
    bool hasDeadline;
    Deadlines::iterator deadline;
    bool ready;                // its wait is met: resumed in this turn or the next
    std::vector<int> watched;  // descriptors it has had watched, to forget at its end
    size_t liveIndex;          // its place in live
};

namespace {

SwitchContext loopContext;
Fiber *running = nullptr;
std::vector<Fiber *> live;
Deadlines deadlines;
std::vector<Fiber *> readyFibers;  // to resume, in the order their waits were met

// A watched descriptor's owner: a fiber, or the loop itself for the extra
// descriptors of fiberTurn (fiber null).
struct Watch {
    bool watched;
    Fiber *fiber;
    short events;
};
std::vector<Watch> watches;  // by descriptor
std::vector<int> loopWatched;  // the extras of the last turn
pollfd *turnExtra = nullptr;   // this turn's extras, while it waits
int turnExtraCount = 0;

void trampoline() {
    Fiber *fiber = running;
    fiber->body(fiber->argument);
    fiber->ended = true;
    switchTo(&fiber->context, &loopContext);
}

void markReady(Fiber *fiber) {
    if (fiber->ready) return;
    fiber->ready = true;
    readyFibers.push_back(fiber);
}

Watch &watchOf(int fd) {
    if ((size_t)fd >= watches.size()) watches.resize((size_t)fd + 1, Watch{});
    return watches[(size_t)fd];
}

void unwatch(int fd) {
    if (fd < 0 || (size_t)fd >= watches.size() || !watches[(size_t)fd].watched) return;
    readinessForget(fd);
    watches[(size_t)fd] = Watch{};
}

// Watched for owner with events, at no cost when it already is.  A number
// watched for another owner may be a closed socket's that came back: the
// system dropped the closed one, so the change fails and it is watched anew.
bool watchFor(int fd, short events, Fiber *owner) {
    Watch &watch = watchOf(fd);
    if (watch.watched && watch.fiber == owner && watch.events == events) return true;
    bool ok = watch.watched ? readinessChange(fd, events) ||
                                  (errno == ENOENT && readinessWatch(fd, events))
                            : readinessWatch(fd, events) ||
                                  (errno == EEXIST && readinessChange(fd, events));
    watch = ok ? Watch{true, owner, events} : Watch{};
    return ok;
}

// As poll answers for a descriptor it cannot wait on: a regular file is
// always ready, anything else is not a descriptor to wait on.
short refusedRevents(short events) {
    return errno == EPERM ? (short)(events & (POLLIN | POLLOUT)) : (short)POLLNVAL;
}

// Both of a wait's slots may name one descriptor; it is watched once for both.
void watchWait(Fiber *fiber) {
    FiberWait *wait = fiber->wait;
    for (int i = 0; i < 2; ++i) {
        int fd = wait->fd[i];
        if (fd < 0 || (i == 1 && fd == wait->fd[0])) continue;
        short events = wait->events[i];
        if (i == 0 && wait->fd[1] == fd) events = (short)(events | wait->events[1]);
        if (!watchFor(fd, events, fiber)) {
            wait->revents[i] = refusedRevents(events);
            markReady(fiber);
            continue;
        }
        bool known = false;
        for (int seen : fiber->watched) known = known || seen == fd;
        if (!known) fiber->watched.push_back(fd);
    }
    if (wait->deadlineMs >= 0) {
        fiber->deadline = deadlines.emplace(wait->deadlineMs, fiber);
        fiber->hasDeadline = true;
    }
}

// Before the fiber runs again; its descriptors stay watched.
void settle(Fiber *fiber) {
    if (fiber->hasDeadline) deadlines.erase(fiber->deadline);
    fiber->hasDeadline = false;
    fiber->ready = false;
}

void forgetFibersWatches(Fiber *fiber) {
    for (int fd : fiber->watched)
        if ((size_t)fd < watches.size() && watches[(size_t)fd].fiber == fiber) unwatch(fd);
}

bool fillExtra(int fd, short revents) {
    for (int i = 0; i < turnExtraCount; ++i) {
        if ((int)turnExtra[i].fd != fd) continue;
        turnExtra[i].revents = (short)(revents & (turnExtra[i].events | POLLERR | POLLHUP));
        return true;
    }
    return false;
}

// A descriptor reported while nobody waits on it is forgotten, so that one
// that stays ready (a hung-up peer) does not keep every turn from waiting.
void noteReady(int fd, short revents) {
    Watch watch = (size_t)fd < watches.size() ? watches[(size_t)fd] : Watch{};
    bool waited = false;
    if (watch.watched && watch.fiber == nullptr) {
        waited = fillExtra(fd, revents);
    } else if (watch.watched && watch.fiber->wait != nullptr) {
        FiberWait *wait = watch.fiber->wait;
        for (int i = 0; i < 2; ++i) {
            if (wait->fd[i] != fd) continue;
            wait->revents[i] = (short)(revents & (wait->events[i] | POLLERR | POLLHUP));
            waited = true;
        }
        if (waited) markReady(watch.fiber);
    }
    if (!waited) {
        if (watch.watched) unwatch(fd);
        else readinessForget(fd);
    }
}

// The loop's own descriptors for this turn; those of the last turn that are
// not among them are forgotten.  False when one cannot be watched (its
// revents then say so, as poll's would).
bool watchExtras(pollfd *extra, int extraCount) {
    bool allWatched = true;
    for (int i = 0; i < extraCount; ++i) {
        extra[i].revents = 0;
        if (watchFor(extra[i].fd, extra[i].events, nullptr)) continue;
        extra[i].revents = refusedRevents(extra[i].events);
        allWatched = false;
    }
    for (int fd : loopWatched) {
        bool kept = false;
        for (int i = 0; i < extraCount; ++i) kept = kept || (int)extra[i].fd == fd;
        if (!kept && (size_t)fd < watches.size() && watches[(size_t)fd].watched &&
            watches[(size_t)fd].fiber == nullptr)
            unwatch(fd);
    }
    loopWatched.clear();
    for (int i = 0; i < extraCount; ++i) loopWatched.push_back(extra[i].fd);
    return allWatched;
}

void markExpired(int64_t now) {
    for (auto due = deadlines.begin(); due != deadlines.end() && due->first <= now; ++due)
        markReady(due->second);
}

// How long the wait may last: until the caller's limit or the soonest
// fiber's, and not at all when a fiber is ready already.
int waitTimeout(int timeoutMs) {
    if (!readyFibers.empty()) return 0;
    if (deadlines.empty()) return timeoutMs;
    int64_t left = deadlines.begin()->first - monotonicMilliseconds();
    if (left < 0) left = 0;
    if (left > INT_MAX) left = INT_MAX;
    return timeoutMs >= 0 && timeoutMs < left ? timeoutMs : (int)left;
}

void resume(Fiber *fiber) {
    running = fiber;
    int32_t loopError = threadLastError();
    int loopErrno = errno;
    setThreadLastError(fiber->lastError);
    errno = fiber->savedErrno;
    switchTo(&loopContext, &fiber->context);
    running = nullptr;
    setThreadLastError(loopError);
    errno = loopErrno;
    if (!fiber->ended) return;
    forgetFibersWatches(fiber);
    live[fiber->liveIndex] = live.back();
    live[fiber->liveIndex]->liveIndex = fiber->liveIndex;
    live.pop_back();
    switchDestroy(&fiber->context);
    delete fiber;
}

}  // namespace

bool fiberStart(FiberBody body, void *argument) {
    Fiber *fiber = new Fiber{};
    if (!switchCreate(&fiber->context, trampoline)) {
        delete fiber;
        return false;
    }
    fiber->body = body;
    fiber->argument = argument;
    fiber->liveIndex = live.size();
    live.push_back(fiber);
    resume(fiber);
    return true;
}

Fiber *fiberCurrent() { return running; }

void fiberSuspend(FiberWait *wait) {
    Fiber *fiber = running;
    fiber->lastError = threadLastError();
    fiber->savedErrno = errno;
    wait->revents[0] = wait->revents[1] = 0;
    fiber->wait = wait;
    watchWait(fiber);
    switchTo(&fiber->context, &loopContext);
    fiber->wait = nullptr;
}

void fiberForget(int fd) { unwatch(fd); }

int fiberTurn(pollfd *extra, int extraCount, int timeoutMs) {
    int timeout = watchExtras(extra, extraCount) ? waitTimeout(timeoutMs) : 0;
    turnExtra = extra;
    turnExtraCount = extraCount;
    int result = readinessWait(timeout, noteReady);
    turnExtra = nullptr;
    turnExtraCount = 0;
    if (result < 0) return -1;
    markExpired(monotonicMilliseconds());
    // Fibers whose waits are met while these run are resumed next turn.
    static std::vector<Fiber *> resuming;
    resuming.clear();
    resuming.swap(readyFibers);
    for (Fiber *fiber : resuming) {
        settle(fiber);
        resume(fiber);
    }
    int extrasReady = 0;
    for (int i = 0; i < extraCount; ++i) extrasReady += extra[i].revents != 0 ? 1 : 0;
    return extrasReady;
}

int fiberCount() { return (int)live.size(); }
