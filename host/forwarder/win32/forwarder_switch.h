// Switching between the event loop and the connections' fibers with the
// system's own fibers: the loop's thread becomes a fiber at its first
// switch, and each connection's fiber has a stack the system reserves and
// commits as it grows, with a guard page below what is committed.
#pragma once

typedef void (*SwitchEntry)();

struct SwitchContext {
    void *fiber;  // the system's fiber; null for the loop's until its first switch
};

// A fiber that runs entry when first switched to; false when the system
// could not make one.  entry must never return: it ends by switching away
// for the last time.
bool switchCreate(SwitchContext *into, SwitchEntry entry);

// Deletes a fiber whose entry has switched away for the last time.
void switchDestroy(SwitchContext *context);

// Continues in to; from is where the running fiber is resumed later.
void switchTo(SwitchContext *from, SwitchContext *to);
