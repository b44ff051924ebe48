// The counters' arithmetic (service_counters.h), apart from where the
// counters live: relaxed atomics, each counter standing alone.
#include "service_counters.h"

void countAdd(uint64_t *counter, uint64_t amount) {
    __atomic_fetch_add(counter, amount, __ATOMIC_RELAXED);
}

void countSubtract(uint64_t *counter, uint64_t amount) {
    __atomic_fetch_sub(counter, amount, __ATOMIC_RELAXED);
}

uint64_t countRead(const uint64_t *counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }

uint64_t serviceActive(const ServiceCounters *counters, const std::string &service) {
    uint64_t open = 0;
    for (const WorkerCounters &slot : counters->slots)
        if (countRead(&slot.taken) != 0 && slot.service == service) open += countRead(&slot.active);
    return open;
}
