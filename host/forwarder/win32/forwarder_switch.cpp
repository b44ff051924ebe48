#include "forwarder_switch.h"

#include <windows.h>

namespace {

// As on POSIX: the toolkit's data calls keep a record on the stack beside
// the engine's own frames.  Only what a fiber touches is committed.
constexpr SIZE_T STACK_RESERVE = 512 * 1024;
constexpr SIZE_T STACK_COMMIT = 64 * 1024;

void WINAPI runEntry(void *entry) { reinterpret_cast<SwitchEntry>(entry)(); }

// The thread that runs the loop as a fiber, made so once.
void *loopFiber() {
    void *fiber = ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
    if (fiber == nullptr && GetLastError() == ERROR_ALREADY_FIBER) fiber = GetCurrentFiber();
    return fiber;
}

}  // namespace

bool switchCreate(SwitchContext *into, SwitchEntry entry) {
    into->fiber = CreateFiberEx(STACK_COMMIT, STACK_RESERVE, FIBER_FLAG_FLOAT_SWITCH, runEntry,
                                reinterpret_cast<void *>(entry));
    return into->fiber != nullptr;
}

void switchDestroy(SwitchContext *context) {
    DeleteFiber(context->fiber);
    context->fiber = nullptr;
}

void switchTo(SwitchContext *from, SwitchContext *to) {
    if (from->fiber == nullptr) {
        DWORD saved = GetLastError();  // the fiber's own, set for it just before
        from->fiber = loopFiber();
        SetLastError(saved);
    }
    SwitchToFiber(to->fiber);
}
