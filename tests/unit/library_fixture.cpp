#include "library_fixture.h"

#include <map>

#include "socket/registry.h"
#include "socket/secure_socket.h"

void releaseRegistry(SocketRegistry *registry) {
    for (uint32_t b = 0; b < registryBucketCount(registry); ++b)
        while (registry->buckets[b] != nullptr) registryRemove(registry, registry->buckets[b]->key);
    if (registry->buckets != registry->firstBuckets) platform.release(registry->buckets);
    platform.release(registry);
}

void releaseLibraryState() {
    if (state.registry != nullptr) releaseRegistry(state.registry);
    for (char *name : state.nameTable) platform.release(name);
    platform.release(state.toolkitTable);
    libraryStateReset();
}

namespace {
int64_t failAt = -1;
int64_t attempts = 0;
std::map<void *, bool> blocks;

void *watchedAllocate(uint32_t size) {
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
