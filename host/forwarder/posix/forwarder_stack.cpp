// The fibers' stacks: mapped with a guard page below them, so an overflow
// faults instead of overwriting a neighbour, and only the pages a fiber
// touches take memory.  Ended fibers' stacks are kept for the next
// connections, up to a few.
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "forwarder_switch.h"

namespace {

// The toolkit's data calls keep a 16 KiB record on the stack, beside the
// engine's own frames; 256 KiB leaves ample room and costs only what is used.
constexpr size_t STACK_BYTES = 256 * 1024;
constexpr size_t KEPT_STACKS = 16;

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

}  // namespace

bool switchCreate(SwitchContext *into, SwitchEntry entry) {
    char *stack = newStack();
    if (stack == nullptr) return false;
    switchPrepare(into, stack, STACK_BYTES, entry);
    into->stack = stack;
    return true;
}

void switchDestroy(SwitchContext *context) {
    dropStack(context->stack);
    context->stack = nullptr;
}
