#include "forwarder_switch.h"

#include <stdint.h>

#ifdef BRENVALE_OWN_SWITCH

// brenvaleSwitchStacks(void **save, void *load): pushes the callee-saved
// registers, the SSE control and status word and the x87 control word,
// keeps the stack pointer in *save, takes load as the stack pointer and pops
// the same from there.  The ret then continues where that stack last
// switched away, or at a new fiber's entry.
asm(R"(
    .text
    .p2align 4
    .type brenvaleSwitchStacks, @function
brenvaleSwitchStacks:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size brenvaleSwitchStacks, .-brenvaleSwitchStacks
)");

extern "C" void brenvaleSwitchStacks(void **save, void *load);

namespace {

// What a new stack holds for its first switch, from the stack pointer up.
struct FirstFrame {
    uint32_t mxcsr;
    uint16_t x87Control;
    uint16_t unused;
    uint64_t registers[6];  // r15, r14, r13, r12, rbx, rbp
    uint64_t entry;         // where the ret goes
    uint64_t noReturn;      // entry's own return address: none
};
static_assert(sizeof(FirstFrame) == 72, "the frame the switch pops");

// The values a new thread starts with: every exception masked, round to
// nearest, extended precision.
constexpr uint32_t DEFAULT_MXCSR = 0x1F80;
constexpr uint16_t DEFAULT_X87_CONTROL = 0x037F;

}  // namespace

void switchPrepare(SwitchContext *into, char *stack, size_t bytes, SwitchEntry entry) {
    // entry starts as a called function does: the stack 16-aligned before
    // the call pushed its return address (noReturn, the frame's last word).
    uintptr_t top = (uintptr_t)(stack + bytes) & ~(uintptr_t)15;
    FirstFrame *frame = (FirstFrame *)(top - sizeof(FirstFrame));
    *frame = FirstFrame{};
    frame->mxcsr = DEFAULT_MXCSR;
    frame->x87Control = DEFAULT_X87_CONTROL;
    frame->entry = (uint64_t)(uintptr_t)entry;
    into->stackPointer = frame;
}

void switchTo(SwitchContext *from, SwitchContext *to) {
    brenvaleSwitchStacks(&from->stackPointer, to->stackPointer);
}

#else

void switchPrepare(SwitchContext *into, char *stack, size_t bytes, SwitchEntry entry) {
    getcontext(&into->context);
    into->context.uc_stack.ss_sp = stack;
    into->context.uc_stack.ss_size = bytes;
    into->context.uc_link = nullptr;
    makecontext(&into->context, entry, 0);
}

void switchTo(SwitchContext *from, SwitchContext *to) { swapcontext(&from->context, &to->context); }

#endif
