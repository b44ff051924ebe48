#include "resolve_map.h"

#include <string.h>

#include <mutex>

#include "brenvale_host.h"
#include "socket_api.h"
#include "winsock_errors.h"

namespace {

constexpr uint32_t RESOLVE_MAP_CAPACITY = 64;
constexpr uint32_t RESOLVE_NAME_MAX = 255;  // the longest DNS name

struct ResolveEntry {
    char name[RESOLVE_NAME_MAX + 1];
    MappedAddress address;
};

// Shared by every thread: a host fills it once, any thread may connect.
std::mutex mapLock;
ResolveEntry entries[RESOLVE_MAP_CAPACITY];
uint32_t entryCount = 0;

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Host names are case-insensitive; only ASCII letters fold, whatever the locale.
bool sameName(const char *left, const char *right) {
    for (; *left != 0 && *right != 0; ++left, ++right)
        if (foldAscii(*left) != foldAscii(*right)) return false;
    // At least one string has ended here, so "host" against "hosts" compares 0 with 's' and fails.
    return *left == *right;
}

// The caller must hold mapLock, and the pointer is good only while it does.
ResolveEntry *findEntry(const char *name) {
    for (uint32_t k = 0; k < entryCount; ++k)
        if (sameName(entries[k].name, name)) return &entries[k];
    return nullptr;
}

int32_t refuse(int32_t code) {
    reportWinsock(code);
    return -1;
}

// Dotted IPv4, or IPv6 bare or in brackets (the form a URL gives it, which
// also keeps it apart from a port after a colon elsewhere on a command line).
bool parseAddress(const char *text, MappedAddress *address) {
    *address = MappedAddress{};
    in_addr four{};
    if (inet_pton(AF_INET, text, &four) == 1) {
        address->family = 4;
        memcpy(address->bytes, &four, 4);
        return true;
    }
    char bare[64];
    size_t length = strnlen(text, sizeof bare);
    if (length >= sizeof bare) return false;
    if (length >= 2 && text[0] == '[' && text[length - 1] == ']') {
        memcpy(bare, text + 1, length - 2);
        bare[length - 2] = 0;
    } else {
        memcpy(bare, text, length + 1);
    }
    in6_addr six{};
    if (inet_pton(AF_INET6, bare, &six) != 1) return false;
    address->family = 6;
    memcpy(address->bytes, &six, 16);
    return true;
}

}  // namespace

int32_t hostResolveAdd(const char *name, const char *addressText) {
    if (name == nullptr || addressText == nullptr) return refuse(WSA_E_INVAL);
    size_t length = strnlen(name, RESOLVE_NAME_MAX + 1);
    if (length == 0 || length > RESOLVE_NAME_MAX) return refuse(WSA_E_INVAL);
    MappedAddress parsed;
    if (!parseAddress(addressText, &parsed)) return refuse(WSA_E_INVAL);

    std::lock_guard<std::mutex> hold(mapLock);
    ResolveEntry *entry = findEntry(name);
    if (entry == nullptr) {
        if (entryCount == RESOLVE_MAP_CAPACITY) return refuse(WSA_E_NOBUFS);
        entry = &entries[entryCount++];
        memcpy(entry->name, name, length + 1);
    }
    entry->address = parsed;
    return 0;
}

void hostResolveClear(void) {
    std::lock_guard<std::mutex> hold(mapLock);
    // Old entries stay in the array, but no search reads past entryCount.
    entryCount = 0;
}

bool resolveMapFind(const char *name, MappedAddress *address) {
    std::lock_guard<std::mutex> hold(mapLock);
    const ResolveEntry *entry = findEntry(name);
    if (entry == nullptr) return false;
    *address = entry->address;
    return true;
}

bool resolveMapReverse(uint32_t networkAddress, char *name, uint32_t capacity) {
    std::lock_guard<std::mutex> hold(mapLock);
    for (uint32_t k = 0; k < entryCount; ++k) {
        const MappedAddress &mapped = entries[k].address;
        if (mapped.family != 4 || memcmp(mapped.bytes, &networkAddress, 4) != 0) continue;
        size_t length = strlen(entries[k].name);
        if (capacity == 0 || length >= capacity) return false;
        memcpy(name, entries[k].name, length + 1);
        return true;
    }
    return false;
}
