// Switching between the event loop's stack and a fiber's.  swapcontext
// saves and restores the signal mask, a system call on every switch, four
// per forwarded round trip; nothing here changes the mask, so on x86-64 a
// switch saves only the registers a called function must keep.  Elsewhere,
// under AddressSanitizer (which follows swapcontext, not a switch of our
// own) and in a build for shadow stacks (whose return addresses
// swapcontext switches too), ucontext does it.
#pragma once

#include <stddef.h>

#if defined(__CET__) && (__CET__ & 2)
#define BRENVALE_SHADOW_STACK 1
#endif

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(BRENVALE_SHADOW_STACK)
#define BRENVALE_OWN_SWITCH 1
struct SwitchContext {
    void *stackPointer;  // where the switch saved the registers
    char *stack;         // a fiber's own (forwarder_stack.cpp); null for the loop's
};
#else
#include <ucontext.h>
struct SwitchContext {
    ucontext_t context;
    char *stack;
};
#endif

typedef void (*SwitchEntry)();

// Makes into a context that, when first switched to, runs entry on the stack
// [stack, stack + bytes).  entry must never return: it ends by switching away
// for the last time.
void switchPrepare(SwitchContext *into, char *stack, size_t bytes, SwitchEntry entry);

// A context with a stack of its own that runs entry when first switched to
// (forwarder_stack.cpp); false when no stack could be had.
bool switchCreate(SwitchContext *into, SwitchEntry entry);

// Gives back the stack of a context whose entry has switched away for the
// last time.
void switchDestroy(SwitchContext *context);

// Saves the running context in from and continues in to.
void switchTo(SwitchContext *from, SwitchContext *to);
