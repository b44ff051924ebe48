// The storage one host entry in the sockets layout points into, and its
// filling: the lower lookups and the forwarder's kept answers hand out
// entries of the same shape.
#pragma once

#include <stdint.h>
#include <string.h>

#include "brenvale.h"

constexpr uint32_t HOST_ENTRY_ADDRESS_MAX = 16;
constexpr uint32_t HOST_ENTRY_NAME_MAX = 255;

struct HostEntryStorage {
    HostEntry entry;
    char name[HOST_ENTRY_NAME_MAX + 1];
    char *aliases[1];
    char *addressList[HOST_ENTRY_ADDRESS_MAX + 1];
    uint32_t addresses[HOST_ENTRY_ADDRESS_MAX];
};

// The entry for name with the first count IPv4 addresses (network order),
// at most HOST_ENTRY_ADDRESS_MAX of them; it lives as long as storage.
inline HostEntry *fillHostEntry(HostEntryStorage *storage, const char *name,
                                const uint32_t *addresses, uint32_t count) {
    size_t length = strnlen(name, HOST_ENTRY_NAME_MAX);
    memcpy(storage->name, name, length);
    storage->name[length] = 0;
    storage->aliases[0] = nullptr;
    if (count > HOST_ENTRY_ADDRESS_MAX) count = HOST_ENTRY_ADDRESS_MAX;
    for (uint32_t k = 0; k < count; ++k) {
        storage->addresses[k] = addresses[k];
        storage->addressList[k] = (char *)&storage->addresses[k];
    }
    storage->addressList[count] = nullptr;
    storage->entry = HostEntry{storage->name, storage->aliases, ADDRESS_FAMILY_INET, 4,
                               storage->addressList};
    return &storage->entry;
}
