#include "socket/registry.h"

#include "platform/platform.h"

namespace {

// Fibonacci hashing: the multiplication spreads every bit of the handle into
// the top bits, so dense descriptors (3, 4, 5, ...) and Winsock handles (all
// multiples of 4) both fill every bucket.
uint32_t bucketOf(uint32_t bucketBits, SocketHandle key) {
    return ((uint32_t)key * 2654435769u) >> (32 - bucketBits);
}

RegistryNode **chainOf(SocketRegistry *registry, SocketHandle key) {
    return &registry->buckets[bucketOf(registry->bucketBits, key)];
}

// Links node into the chain in front of the first older node: chains stay
// newest first, so the first node found for a key is its newest.
void insertByAge(RegistryNode **link, RegistryNode *node) {
    while (*link != nullptr && (*link)->age > node->age) link = &(*link)->next;
    node->next = *link;
    *link = node;
}

// The link that points to the newest node for key, or null.
RegistryNode **linkTo(SocketRegistry *registry, SocketHandle key) {
    if (registry == nullptr) return nullptr;
    for (RegistryNode **link = chainOf(registry, key); *link != nullptr; link = &(*link)->next)
        if ((*link)->key == key) return link;
    return nullptr;
}

RegistryNode *unlinkNode(SocketRegistry *registry, SocketHandle key) {
    RegistryNode **link = linkTo(registry, key);
    if (link == nullptr) return nullptr;
    RegistryNode *node = *link;
    *link = node->next;
    registry->count -= 1;
    return node;
}

// Doubles the bucket array once the nodes outnumber the buckets.  Without
// memory for the new array the old one stays: lookups walk longer chains.
void growWhenCrowded(SocketRegistry *registry) {
    uint32_t oldCount = registryBucketCount(registry);
    if ((uint32_t)registry->count < oldCount || registry->bucketBits >= REGISTRY_MAX_BUCKET_BITS)
        return;
    uint32_t newBits = registry->bucketBits + 1;
    uint32_t size = (1u << newBits) * (uint32_t)sizeof(RegistryNode *);
    RegistryNode **grown = (RegistryNode **)platform.allocate(size);
    if (grown == nullptr) return;
    platform.zeroMemory(grown, size);
    for (uint32_t b = 0; b < oldCount; ++b) {
        while (registry->buckets[b] != nullptr) {
            RegistryNode *node = registry->buckets[b];
            registry->buckets[b] = node->next;
            insertByAge(&grown[bucketOf(newBits, node->key)], node);
        }
    }
    if (registry->buckets != registry->firstBuckets) platform.release(registry->buckets);
    registry->buckets = grown;
    registry->bucketBits = newBits;
}

}  // namespace

SocketRegistry *registryCreate() {
    SocketRegistry *registry = (SocketRegistry *)platform.allocate(sizeof(SocketRegistry));
    if (registry == nullptr) return nullptr;
    platform.zeroMemory(registry, sizeof(SocketRegistry));
    registry->buckets = registry->firstBuckets;
    registry->bucketBits = REGISTRY_FIRST_BUCKET_BITS;
    return registry;
}

// No search for an existing key: the newest node for a key is found first.
int32_t registryAdd(SocketRegistry *registry, SocketHandle key, SecureSocket *record,
                    RecordDestructor destructor) {
    if (registry == nullptr) return -1;
    RegistryNode *node = (RegistryNode *)platform.allocate(sizeof(RegistryNode));
    if (node == nullptr) return -1;
    *node = RegistryNode{nullptr, key, record, destructor, registry->nextAge++};
    growWhenCrowded(registry);
    insertByAge(chainOf(registry, key), node);
    registry->count += 1;
    return 0;
}

int32_t registryFind(SocketRegistry *registry, SocketHandle key, SecureSocket **record) {
    RegistryNode **link = linkTo(registry, key);
    if (link == nullptr) return 0;
    if (record != nullptr) *record = (*link)->record;
    return 1;
}

int32_t registryRemove(SocketRegistry *registry, SocketHandle key) {
    RegistryNode *node = unlinkNode(registry, key);
    if (node == nullptr) return -1;
    if (node->record != nullptr && node->destructor != nullptr) node->destructor(node->record);
    platform.release(node);
    return 0;
}

int32_t registryDetach(SocketRegistry *registry, SocketHandle key) {
    RegistryNode *node = unlinkNode(registry, key);
    if (node == nullptr) return -1;
    platform.release(node);
    return 0;
}

int32_t registryRekey(SocketRegistry *registry, SocketHandle oldKey, SocketHandle newKey) {
    RegistryNode *node = unlinkNode(registry, oldKey);
    if (node == nullptr) return 0;
    node->key = newKey;
    insertByAge(chainOf(registry, newKey), node);
    registry->count += 1;
    return 1;
}

void registryRelease(SocketRegistry *registry) {
    if (registry == nullptr) return;
    for (uint32_t b = 0; b < registryBucketCount(registry); ++b)
        while (registry->buckets[b] != nullptr) registryRemove(registry, registry->buckets[b]->key);
    if (registry->buckets != registry->firstBuckets) platform.release(registry->buckets);
    platform.release(registry);
}
