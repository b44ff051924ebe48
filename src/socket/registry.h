// Records found by socket handle.  Every node sits in the chain of its key's
// bucket, newest first, and the bucket array doubles as sockets are added, so
// a lookup costs the same beside ten sockets as beside ten thousand.  The
// registry is created by the first socket and never freed.
#pragma once

#include <stdint.h>

#include "brenvale.h"

struct SecureSocket;

typedef void (*RecordDestructor)(SecureSocket *record);

struct RegistryNode {
    RegistryNode *next;  // the next node of the same bucket, older
    SocketHandle key;
    SecureSocket *record;
    RecordDestructor destructor;
    uint64_t age;  // order of registration: the newest node has the highest
};

// Buckets inside the registry itself, used until the first growth, so that
// creating the registry is one allocation.
constexpr uint32_t REGISTRY_FIRST_BUCKET_BITS = 4;
// Growth stops at 2^20 buckets (8 MiB of pointers on 64 bits); beyond that
// the chains grow longer, and lookups slower, but nothing is refused.
constexpr uint32_t REGISTRY_MAX_BUCKET_BITS = 20;

struct SocketRegistry {
    RegistryNode **buckets;  // 2^bucketBits chains
    uint32_t bucketBits;
    int32_t count;           // nodes in all chains
    uint64_t nextAge;
    RegistryNode *firstBuckets[1u << REGISTRY_FIRST_BUCKET_BITS];
};

SocketRegistry *registryCreate();
// The bucket array grows when the nodes outnumber the buckets.  A growth that
// finds no memory leaves the array as it is (the chains only get longer), so
// an add fails only when its own node cannot be allocated.
int32_t registryAdd(SocketRegistry *registry, SocketHandle key, SecureSocket *record,
                    RecordDestructor destructor);
int32_t registryFind(SocketRegistry *registry, SocketHandle key, SecureSocket **record);
int32_t registryRemove(SocketRegistry *registry, SocketHandle key);
// Takes the newest node for key out without running its destructor: the
// record then belongs to the caller.  0, or -1 when there is none.
int32_t registryDetach(SocketRegistry *registry, SocketHandle key);
// Gives the newest node for oldKey the key newKey; among the nodes for newKey
// it keeps its age, as if it had been registered under newKey from the start.
int32_t registryRekey(SocketRegistry *registry, SocketHandle oldKey, SocketHandle newKey);

// Removes every node, running the destructors, and frees the registry: for
// tests and fuzz targets that start the library afresh; the library itself
// never frees its registry.
void registryRelease(SocketRegistry *registry);

inline uint32_t registryBucketCount(const SocketRegistry *registry) {
    return 1u << registry->bucketBits;
}
