// Milliseconds of the monotonic clock, for deadlines: never set back.
#pragma once

#include <stdint.h>
#include <time.h>

inline int64_t monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
