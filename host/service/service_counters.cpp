/*
 * Hands out worker slots in one anonymous shared mapping, which the system fills with zeros, so
 * each slot begins free and nameless.
 */
#include "service_counters.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

// Indexed by ConnectionResult, so the order must follow that enum.
const char *const CONNECTION_RESULT_NAMES[RESULT_KINDS] = {"ok", "failed", "refused"};

ServiceCounters *mapServiceCounters() {
    void *mapped = mmap(nullptr, sizeof(ServiceCounters), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : (ServiceCounters *)mapped;
}

WorkerCounters *takeWorkerSlot(ServiceCounters *counters, const std::string &service) {
    WorkerCounters *fresh = nullptr;
    for (WorkerCounters &slot : counters->slots) {
        if (countRead(&slot.taken) != 0) continue;
        if (slot.service == service) {
            slot.taken = 1;
            return &slot;
        }
        // Only remembered: a free slot already bearing the name may still follow.
        if (fresh == nullptr && slot.service[0] == 0) fresh = &slot;
    }
    if (fresh == nullptr) return nullptr;
    snprintf(fresh->service, sizeof fresh->service, "%s", service.c_str());
    fresh->taken = 1;
    return fresh;
}

uint64_t releaseWorkerSlot(WorkerCounters *slot) {
    // Only active is cleared; the name and totals stay for the next worker.
    uint64_t open = __atomic_exchange_n(&slot->active, 0, __ATOMIC_RELAXED);
    slot->taken = 0;
    return open;
}

