// Waiting on standard input and the connection at once.  Standard input is
// handed out as a socket-like handle a wait can watch beside the connection:
// on POSIX descriptor 0 itself; on Windows, where only sockets can be waited
// on together, a loopback socket that a thread fills from standard input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "wait_entry.h"  // WaitEntry: the system's entry of a readiness wait

// The handle to watch for standard input; -1 when it cannot be watched.
int32_t standardInputWaitHandle();

// An entry that waits for handle (the connection's, or standard input's) to
// become readable.
WaitEntry readableEntry(int32_t handle);

// Reads what standard input holds, as read(2): the bytes, 0 at its end, -1
// with errno.
long readStandardInput(char *buffer, size_t capacity);

// Waits until an entry is ready or milliseconds pass (-1: no limit), as
// poll(2): the ready count, 0 when the time is up, -1 with errno.
int waitForReady(WaitEntry *entries, size_t count, int milliseconds);
