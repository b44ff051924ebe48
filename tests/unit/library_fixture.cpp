/*
 * Puts counting wrappers over the platform's allocate and release entries, so that a test can
 * refuse one chosen allocation and see how many blocks are still live.
 */
#include "library_fixture.h"

#include <map>

namespace {
int64_t failAt = -1;
int64_t attempts = 0;
std::map<void *, bool> blocks;

void *watchedAllocate(uint32_t size) {
    // A refused attempt is counted too, and -1 matches no attempt.
    if (attempts++ == failAt) return nullptr;
    void *block = platformDefaults.allocate(size);
    if (block != nullptr) blocks[block] = true;
    return block;
}

void watchedRelease(void *block) {
    if (block != nullptr) blocks.erase(block);
    platformDefaults.release(block);
}
}  // namespace

void AllocationWatch::install(int64_t failAtCall) {
    failAt = failAtCall;
    attempts = 0;
    blocks.clear();
    platform.allocate = watchedAllocate;
    platform.release = watchedRelease;
}

int64_t AllocationWatch::live() { return (int64_t)blocks.size(); }

int64_t AllocationWatch::allocations() { return attempts; }
