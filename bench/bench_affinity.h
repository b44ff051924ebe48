// Pinning to one processor: the client and the server each on their own, so
// the scheduler moving them about does not add to the noise.
#pragma once

#include <sched.h>

inline bool pinToProcessor(int processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}
