/*
 * Answers forward and reverse IPv4 lookups in the sockets layout. Each checks its argument, asks
 * the host's resolve map, and turns to the system resolver only when the map has no answer.
 * Forward results from either source go through fillEntry, so the caller gets the same layout both
 * ways. Failures return null after reportWinsock has set the number. Results live in thread-local
 * storage, so the caller frees nothing and copies what it wants to keep.
 */
#include "host_entries.h"

#include <errno.h>
#include <string.h>

#include "resolve_map.h"
#include "socket_api.h"
#include "winsock_errors.h"

namespace {

constexpr uint32_t ENTRY_ADDRESS_MAX = 16;
constexpr uint32_t ENTRY_NAME_MAX = 255;

// The storage behind one host entry in the sockets layout.
struct HostEntryStorage {
    HostEntry entry;
    char name[ENTRY_NAME_MAX + 1];
    char *aliases[1];
    char *addressList[ENTRY_ADDRESS_MAX + 1];
    uint32_t addresses[ENTRY_ADDRESS_MAX];
};

// Per thread, as Winsock keeps its answer per thread: two threads resolving at
// once never overwrite each other's entry.
thread_local HostEntryStorage storage;
thread_local char reverseName[NI_MAXHOST];

// Overwrites this thread's previous entry. count must not exceed ENTRY_ADDRESS_MAX; the callers
// pass 1 or a count capped at 16.
HostEntry *fillEntry(const char *name, const uint32_t *addresses, uint32_t count) {
    size_t length = strnlen(name, ENTRY_NAME_MAX);
    memcpy(storage.name, name, length);
    storage.name[length] = 0;
    storage.aliases[0] = nullptr;
    for (uint32_t k = 0; k < count; ++k) {
        storage.addresses[k] = addresses[k];
        // The list points into storage itself, so a copied HostEntry still refers to this thread's
        // buffers.
        storage.addressList[k] = (char *)&storage.addresses[k];
    }
    // With 16 addresses the null lands in index 16, the extra element of addressList.
    storage.addressList[count] = nullptr;
    storage.entry = HostEntry{storage.name, storage.aliases, ADDRESS_FAMILY_INET, 4,
                              storage.addressList};
    return &storage.entry;
}

bool alreadyListed(const uint32_t *addresses, uint32_t count, uint32_t address) {
    for (uint32_t k = 0; k < count; ++k)
        if (addresses[k] == address) return true;
    return false;
}

// The system resolver's IPv4 addresses for name, without repeats (getaddrinfo
// lists each address once per socket type unless told which one).
HostEntry *resolveWithSystem(const char *name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int result = getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0) {
        reportWinsock(winsockFromResolverError(result, errno));
        return nullptr;
    }
    uint32_t addresses[ENTRY_ADDRESS_MAX];
    uint32_t count = 0;
    for (addrinfo *item = found; item != nullptr && count < ENTRY_ADDRESS_MAX; item = item->ai_next) {
        if (item->ai_family != AF_INET || item->ai_addr == nullptr) continue;
        uint32_t address = ((const sockaddr_in *)item->ai_addr)->sin_addr.s_addr;
        if (!alreadyListed(addresses, count, address)) addresses[count++] = address;
    }
    freeaddrinfo(found);
    // The resolver can succeed and still leave no usable IPv4 item; that is reported as no data,
    // not as an unknown host.
    if (count == 0) {
        reportWinsock(WSA_NO_DATA);
        return nullptr;
    }
    return fillEntry(name, addresses, count);
}

}  // namespace

HostEntry *BV_CALL lowerHostByName(const char *name) {
    if (name == nullptr) {
        reportWinsock(WSA_E_FAULT);
        return nullptr;
    }
    // A name of 255 characters passes and one of 256 is refused, so fillEntry never has to cut a
    // name short.
    if (name[0] == 0 || strnlen(name, ENTRY_NAME_MAX + 1) > ENTRY_NAME_MAX) {
        reportWinsock(WSA_HOST_NOT_FOUND);
        return nullptr;
    }
    uint32_t mapped = 0;
    if (resolveMapFind(name, &mapped)) return fillEntry(name, &mapped, 1);
    return resolveWithSystem(name);
}

char *BV_CALL lowerNameOfAddress(const uint8_t *address) {
    if (address == nullptr) {
        reportWinsock(WSA_E_FAULT);
        return nullptr;
    }
    uint32_t networkAddress = 0;
    // Copied bytewise because the caller's pointer need not be aligned for a uint32_t; the bytes
    // stay in network order.
    memcpy(&networkAddress, address, 4);
    if (resolveMapReverse(networkAddress, reverseName, sizeof reverseName)) return reverseName;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = networkAddress;
    // NI_NAMEREQD makes an address without a name fail; otherwise its dotted digits would come
    // back as if they were a name.
    int result = getnameinfo((const sockaddr *)&where, sizeof where, reverseName,
                             sizeof reverseName, nullptr, 0, NI_NAMEREQD);
    if (result != 0) {
        reportWinsock(winsockFromResolverError(result, errno));
        return nullptr;
    }
    return reverseName;
}
