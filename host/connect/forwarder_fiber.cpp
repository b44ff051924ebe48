// Fibers over ucontext.  Stacks are mapped with a guard page below them, so
// an overflow faults instead of overwriting a neighbour, and only the pages
// a fiber touches take memory.  Ended fibers' stacks are kept for the next
// connections, up to a few.
#include "forwarder_fiber.h"

#include <errno.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <vector>

#include "brenvale_posix.h"

struct Fiber {
    ucontext_t context;
    char *stack;
    FiberBody body;
    void *argument;
    FiberWait *wait;
    bool ended;
    int32_t lastError;  // the thread's last error and errno, the fiber's own
    int savedErrno;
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

bool waitMet(const FiberWait &wait, int64_t now) {
    if (wait.revents[0] != 0 || wait.revents[1] != 0) return true;
    return wait.deadlineMs >= 0 && now >= wait.deadlineMs;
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
    wait->revents[0] = wait->revents[1] = 0;
    fiber->wait = wait;
    fiber->lastError = posixGetLastError();
    fiber->savedErrno = errno;
    swapcontext(&fiber->context, &loopContext);
    fiber->wait = nullptr;
}

int fiberTurn(pollfd *extra, int extraCount, int timeoutMs) {
    std::vector<pollfd> watched(extra, extra + extraCount);
    std::vector<Fiber *> waiting;
    int64_t now = fiberNowMs();
    int64_t soonest = timeoutMs < 0 ? -1 : now + timeoutMs;
    for (Fiber *fiber : live) {
        FiberWait *wait = fiber->wait;
        if (wait == nullptr) continue;
        waiting.push_back(fiber);
        for (int i = 0; i < 2; ++i)
            if (wait->fd[i] >= 0) watched.push_back(pollfd{wait->fd[i], wait->events[i], 0});
        if (wait->deadlineMs >= 0 && (soonest < 0 || wait->deadlineMs < soonest))
            soonest = wait->deadlineMs;
    }
    int timeout = soonest < 0 ? -1 : (int)(soonest > now ? soonest - now : 0);
    int ready = poll(watched.data(), (nfds_t)watched.size(), timeout);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < extraCount; ++i) extra[i].revents = watched[i].revents;
    size_t slot = (size_t)extraCount;
    now = fiberNowMs();
    for (Fiber *fiber : waiting) {
        FiberWait *wait = fiber->wait;
        for (int i = 0; i < 2; ++i)
            if (wait->fd[i] >= 0) wait->revents[i] = watched[slot++].revents;
        if (waitMet(*wait, now)) resume(fiber);
    }
    return ready;
}

int fiberCount() { return (int)live.size(); }
