#include "socket/registry.h"

#include "platform/platform.h"

SocketRegistry *registryCreate() {
    SocketRegistry *registry = (SocketRegistry *)platform.allocate(sizeof(SocketRegistry));
    if (registry == nullptr) return nullptr;
    registry->head = nullptr;
    registry->count = 0;
    return registry;
}

// No search for an existing key: the newest node for a key is found first.
int32_t registryAdd(SocketRegistry *registry, SocketHandle key, SecureSocket *record,
                    RecordDestructor destructor) {
    if (registry == nullptr) return -1;
    RegistryNode *node = (RegistryNode *)platform.allocate(sizeof(RegistryNode));
    if (node == nullptr) return -1;
    *node = RegistryNode{registry->head, key, record, destructor};
    registry->head = node;
    registry->count += 1;
    return 0;
}

int32_t registryFind(SocketRegistry *registry, SocketHandle key, SecureSocket **record) {
    if (registry == nullptr) return 0;
    for (RegistryNode *node = registry->head; node != nullptr; node = node->next) {
        if (node->key != key) continue;
        if (record != nullptr) *record = node->record;
        return 1;
    }
    return 0;
}

namespace {

// Takes the first node for key out of the list; null when there is none.
RegistryNode *unlinkNode(SocketRegistry *registry, SocketHandle key) {
    if (registry == nullptr) return nullptr;
    for (RegistryNode **link = &registry->head; *link != nullptr; link = &(*link)->next) {
        RegistryNode *node = *link;
        if (node->key != key) continue;
        *link = node->next;
        registry->count -= 1;
        return node;
    }
    return nullptr;
}

}  // namespace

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
    if (registry == nullptr) return 0;
    for (RegistryNode *node = registry->head; node != nullptr; node = node->next) {
        if (node->key != oldKey) continue;
        node->key = newKey;
        return 1;
    }
    return 0;
}
