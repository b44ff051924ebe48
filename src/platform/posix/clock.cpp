// Tick count and identifiers.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "brenvale_posix.h"

uint32_t posixTickCount(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Wraps like a 32-bit millisecond counter does.
    return (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}

uint32_t posixProcessId(void) { return (uint32_t)getpid(); }

uint32_t posixThreadId(void) { return (uint32_t)syscall(SYS_gettid); }
