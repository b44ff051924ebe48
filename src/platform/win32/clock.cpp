// Tick count and identifiers.
#include <windows.h>

#include "platform/win32/win32_platform.h"

// Milliseconds since the system started; wraps after 49.7 days like every
// user of a 32-bit tick count expects.
uint32_t win32TickCount(void) { return (uint32_t)GetTickCount(); }

uint32_t win32ProcessId(void) { return (uint32_t)GetCurrentProcessId(); }

uint32_t win32ThreadId(void) { return (uint32_t)GetCurrentThreadId(); }
