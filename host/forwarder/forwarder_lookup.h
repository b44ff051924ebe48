// The forwarder's name lookups.  A lookup through the system's resolver can
// take seconds, and the event loop's one thread must never wait for it: each
// name's answer is kept and reused by every later connection, and a name is
// looked up afresh, on a thread of its own, only when nothing is kept for it
// or a connect to one of its addresses failed.
#pragma once

#include <stdint.h>

#include "brenvale.h"

// As the lower interface's host-by-name slot: the entry stays valid until the
// next lookup.  Called from a fiber, a lookup that must be made suspends that
// fiber alone until the lookup's thread has the answer; from the loop's own
// stack (at start, before any connection) it is made at once.
HostEntry *BV_CALL lookupHost(const char *name);

// A connect to address (4 bytes, network order) failed: the names that
// answered with it are looked up again the next time they are asked for.
void lookupDistrust(const void *address);
