// Fibers over ucontext.  Stacks are mapped with a guard page below them, so
// an overflow faults instead of overwriting a neighbour, and only the pages
// a fiber touches take memory.  Ended fibers' stacks are kept for the next
// connections, up to a few.
//
// A turn of the loop costs what is ready, not what is waiting: a suspended
// fiber's descriptors are watched (forwarder_readiness.h) from its suspend
// until it is resumed, and its time limit sits in a map ordered by time, so
// only the limits that are up are looked at.  Nothing of a fiber stays
// watched while it runs, so it may close its descriptors freely.
#include "forwarder_fiber.h"

#include <errno.h>
#include <limits.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "brenvale_posix.h"
#include "forwarder_readiness.h"

using Deadlines = std::multimap<int64_t, Fiber *>;

struct Fiber {
    ucontext_t context;
    char *stack;
    FiberBody body;
    void *argument;
    FiberWait *wait;
    bool ended;
    int32_t lastError;  // the thread's last error and errno, the fiber's own
    int savedErrno;
    int watched[2];     // the descriptors of its wait being watched, or -1
    bool hasDeadline;
    Deadlines::iterator deadline;
    bool ready;         // its wait is met; it is resumed in this or the next turn
};

namespace {

// The toolkit's data calls keep a 16 KiB record on the stack, beside the
// engine's own frames; 256 KiB leaves ample room and costs only what is used.
constexpr size_t STACK_BYTES = 256 * 1024;
constexpr size_t KEPT_STACKS = 16;

ucontext_t loopContext;
Fiber *running = nullptr;
std::vector<Fiber *> live;
std::vector<char *> keptStacks;
Deadlines deadlines;
std::vector<Fiber *> watcherOf;    // by descriptor: the suspended fiber watching it
std::vector<Fiber *> readyFibers;  // to resume, in the order their waits were met

size_t pageBytes() { return (size_t)sysconf(_SC_PAGESIZE); }

char *newStack() {
    if (!keptStacks.empty()) {
        char *stack = keptStacks.back();
        keptStacks.pop_back();
        return stack;
    }
    size_t guard = pageBytes();
    void *mapped = mmap(nullptr, STACK_BYTES + guard, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    mprotect(mapped, guard, PROT_NONE);
    return (char *)mapped + guard;
}

void dropStack(char *stack) {
    if (keptStacks.size() < KEPT_STACKS) {
        // The pages it touched go back to the system; the mapping stays.
        madvise(stack, STACK_BYTES, MADV_DONTNEED);
        keptStacks.push_back(stack);
        return;
    }
    size_t guard = pageBytes();
    munmap(stack - guard, STACK_BYTES + guard);
}

void trampoline() {
    Fiber *fiber = running;
    fiber->body(fiber->argument);
    fiber->ended = true;
    swapcontext(&fiber->context, &loopContext);
}

void resume(Fiber *fiber) {
    running = fiber;
    int32_t loopError = posixGetLastError();
    int loopErrno = errno;
    posixSetLastError(fiber->lastError);
    errno = fiber->savedErrno;
    swapcontext(&loopContext, &fiber->context);
    running = nullptr;
    posixSetLastError(loopError);
    errno = loopErrno;
    if (!fiber->ended) return;
    for (size_t i = 0; i < live.size(); ++i) {
        if (live[i] != fiber) continue;
        live[i] = live.back();
        live.pop_back();
        break;
    }
    dropStack(fiber->stack);
    delete fiber;
}

void markReady(Fiber *fiber) {
    if (fiber->ready) return;
    fiber->ready = true;
    readyFibers.push_back(fiber);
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
        fiber->watched[i] = -1;
        int fd = wait->fd[i];
        if (fd < 0 || (i == 1 && fd == wait->fd[0])) continue;
        short events = wait->events[i];
        if (i == 0 && wait->fd[1] == fd) events = (short)(events | wait->events[1]);
        if (!readinessWatch(fd, events)) {
            wait->revents[i] = refusedRevents(events);
            markReady(fiber);
            continue;
        }
        fiber->watched[i] = fd;
        if ((size_t)fd >= watcherOf.size()) watcherOf.resize((size_t)fd + 1, nullptr);
        watcherOf[(size_t)fd] = fiber;
    }
    if (wait->deadlineMs >= 0) {
        fiber->deadline = deadlines.emplace(wait->deadlineMs, fiber);
        fiber->hasDeadline = true;
    }
}

// Undoes watchWait before the fiber runs again.
void unwatchWait(Fiber *fiber) {
    for (int i = 0; i < 2; ++i) {
        int fd = fiber->watched[i];
        if (fd < 0) continue;
        readinessForget(fd);
        watcherOf[(size_t)fd] = nullptr;
        fiber->watched[i] = -1;
    }
    if (fiber->hasDeadline) deadlines.erase(fiber->deadline);
    fiber->hasDeadline = false;
    fiber->ready = false;
}

void noteReady(int fd, short revents) {
    Fiber *fiber = (size_t)fd < watcherOf.size() ? watcherOf[(size_t)fd] : nullptr;
    if (fiber == nullptr) return;
    FiberWait *wait = fiber->wait;
    for (int i = 0; i < 2; ++i)
        if (wait->fd[i] == fd)
            wait->revents[i] = (short)(revents & (wait->events[i] | POLLERR | POLLHUP | POLLNVAL));
    markReady(fiber);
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
    int64_t left = deadlines.begin()->first - fiberNowMs();
    if (left < 0) left = 0;
    if (left > INT_MAX) left = INT_MAX;
    return timeoutMs >= 0 && timeoutMs < left ? timeoutMs : (int)left;
}

}  // namespace

int64_t fiberNowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

bool fiberStart(FiberBody body, void *argument) {
    char *stack = newStack();
    if (stack == nullptr) return false;
    Fiber *fiber = new Fiber{};
    fiber->stack = stack;
    fiber->body = body;
    fiber->argument = argument;
    getcontext(&fiber->context);
    fiber->context.uc_stack.ss_sp = stack;
    fiber->context.uc_stack.ss_size = STACK_BYTES;
    fiber->context.uc_link = nullptr;
    makecontext(&fiber->context, trampoline, 0);
    live.push_back(fiber);
    resume(fiber);
    return true;
}

Fiber *fiberCurrent() { return running; }

void fiberSuspend(FiberWait *wait) {
    Fiber *fiber = running;
    fiber->lastError = posixGetLastError();
    fiber->savedErrno = errno;
    wait->revents[0] = wait->revents[1] = 0;
    fiber->wait = wait;
    watchWait(fiber);
    swapcontext(&fiber->context, &loopContext);
    fiber->wait = nullptr;
}

int fiberTurn(pollfd *extra, int extraCount, int timeoutMs) {
    int ready = readinessWait(extra, extraCount, waitTimeout(timeoutMs), noteReady);
    if (ready < 0) return -1;
    markExpired(fiberNowMs());
    // Fibers whose waits are met while these run are resumed next turn.
    static std::vector<Fiber *> resuming;
    resuming.clear();
    resuming.swap(readyFibers);
    for (Fiber *fiber : resuming) {
        unwatchWait(fiber);
        resume(fiber);
    }
    return ready;
}

int fiberCount() { return (int)live.size(); }
