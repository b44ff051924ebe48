/*
 * Keeps a fixed table of names and IPv4 addresses that a host fills and the lookups search in both
 * directions. One mutex guards the table and its count, and results are copied out before it is
 * released, so no caller holds a pointer into the table. Searches are linear over the first
 * entryCount entries.
 */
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
    uint32_t networkAddress;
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

}  // namespace

int32_t hostResolveAdd(const char *name, const char *dottedIPv4) {
    if (name == nullptr || dottedIPv4 == nullptr) return refuse(WSA_E_INVAL);
    size_t length = strnlen(name, RESOLVE_NAME_MAX + 1);
    if (length == 0 || length > RESOLVE_NAME_MAX) return refuse(WSA_E_INVAL);
    in_addr parsed{};
    if (inet_pton(AF_INET, dottedIPv4, &parsed) != 1) return refuse(WSA_E_INVAL);

    std::lock_guard<std::mutex> hold(mapLock);
    ResolveEntry *entry = findEntry(name);
    if (entry == nullptr) {
        // A full map refuses new names only; a name already in it can still get another address.
        if (entryCount == RESOLVE_MAP_CAPACITY) return refuse(WSA_E_NOBUFS);
        entry = &entries[entryCount++];
        memcpy(entry->name, name, length + 1);
    }
    // Adding a name again, in any letter case, replaces its address and keeps the first spelling.
    entry->networkAddress = parsed.s_addr;
    return 0;
}

void hostResolveClear(void) {
    std::lock_guard<std::mutex> hold(mapLock);
    // Old entries stay in the array, but no search reads past entryCount.
    entryCount = 0;
}

bool resolveMapFind(const char *name, uint32_t *networkAddress) {
    std::lock_guard<std::mutex> hold(mapLock);
    const ResolveEntry *entry = findEntry(name);
    if (entry == nullptr) return false;
    *networkAddress = entry->networkAddress;
    return true;
}

bool resolveMapReverse(uint32_t networkAddress, char *name, uint32_t capacity) {
    std::lock_guard<std::mutex> hold(mapLock);
    for (uint32_t k = 0; k < entryCount; ++k) {
        // When several names share an address, the one added first is returned.
        if (entries[k].networkAddress != networkAddress) continue;
        size_t length = strlen(entries[k].name);
        if (capacity == 0 || length >= capacity) return false;
        memcpy(name, entries[k].name, length + 1);
        return true;
    }
    return false;
}
