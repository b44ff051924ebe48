// The calling thread's last error: one cell per thread, shared by the library
// and the host's lower interface, which reports its Winsock numbers here.
#include "brenvale_posix.h"

namespace {
thread_local int32_t lastError = 0;
}

int32_t posixGetLastError(void) { return lastError; }

void posixSetLastError(int32_t code) { lastError = code; }
