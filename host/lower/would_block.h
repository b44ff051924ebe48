// The calling thread's last would-block: which socket and which direction, so
// the idle routine can wait for exactly that socket to become ready.
#pragma once

#include <stdint.h>

#include "brenvale.h"

enum WaitDirection : int16_t { WAIT_READABLE = 1, WAIT_WRITABLE = 2 };

void rememberWouldBlock(SocketHandle handle, WaitDirection direction);

// Ends the wait on handle (it made progress, or it is being closed).
void forgetWouldBlock(SocketHandle handle);

// The remembered wait; false when there is none.
bool lastWouldBlock(SocketHandle *handle, WaitDirection *direction);
