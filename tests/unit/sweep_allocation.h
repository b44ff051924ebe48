// Allocation-failure sweeps: an operation runs with its Nth platform
// allocation failing, for N = 0, 1, 2, ... until a run completes without
// reaching the failing allocation.  Each failed run is checked and undone by
// the caller; the last run is the successful one.
#pragma once

#include <functional>

#include "library_fixture.h"

// onFailure(n) checks the run in which allocation n failed and puts the
// world back for the next run; it is called only for runs that reached the
// failing allocation.  prepare, when given, runs before each run with every
// allocation succeeding and unwatched.  Returns the number of allocations of
// the successful run.
inline int64_t sweepAllocations(const std::function<void()> &operation,
                                const std::function<void(int64_t)> &onFailure,
                                const std::function<void()> &prepare = nullptr,
                                int64_t giveUpAfter = 1000) {
    for (int64_t n = 0; n < giveUpAfter; ++n) {
        platformRestore();
        if (prepare) prepare();
        AllocationWatch::install(n);
        operation();
        if (AllocationWatch::allocations() <= n) return AllocationWatch::allocations();
        onFailure(n);
    }
    ADD_FAILURE() << "the operation still allocates after " << giveUpAfter << " allocations";
    return -1;
}
