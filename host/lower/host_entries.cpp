#include "host_entries.h"

#include <errno.h>
#include <string.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "happy_eyeballs_addresses.h"
#include "host_entry_storage.h"
#include "name_tokens.h"
#include "resolve_map.h"
#include "socket_api.h"
#include "winsock_errors.h"

namespace {

constexpr uint32_t ENTRY_ADDRESS_MAX = RACE_ADDRESS_MAX;
constexpr uint32_t ENTRY_NAME_MAX = HOST_ENTRY_NAME_MAX;
static_assert(ENTRY_ADDRESS_MAX <= HOST_ENTRY_ADDRESS_MAX, "an entry holds every raced address");

// Per thread, as Winsock keeps its answer per thread: two threads resolving at
// once never overwrite each other's entry.
thread_local HostEntryStorage storage;
thread_local char reverseName[NI_MAXHOST];

HostEntry *fillEntry(const char *name, const uint32_t *addresses, uint32_t count) {
    return fillHostEntry(&storage, name, addresses, count);
}

// A name reached over both families is handed back as its token: the
// library's peer address has room for IPv4 alone, and the lower connect
// turns the token back into the name and races its addresses.
HostEntry *tokenEntry(const char *name) {
    uint32_t token = 0;
    if (!nameTokenFor(name, &token)) {
        reportWinsock(WSA_E_NOBUFS);
        return nullptr;
    }
    return fillEntry(name, &token, 1);
}

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

bool sameName(const char *left, const char *right) {
    for (; *left != 0 && *right != 0; ++left, ++right)
        if (foldAscii(*left) != foldAscii(*right)) return false;
    return *left == *right;
}

// The library answers the host's lookups of "localhost" and of this
// machine's own name from here at once, and hands the address on as a real
// one: the host may bind or connect to it, and in the "*" mode its text is
// what the gateway is asked for.  A token would mean nothing there, so these
// names keep their IPv4 answer.
bool isLocalHostName(const char *name) {
    if (sameName(name, "localhost")) return true;
    char own[256] = {};
    return gethostname(own, sizeof own - 1) == 0 && sameName(name, own);
}

// The system resolver's IPv4 addresses for name; its token when it has an
// IPv6 address too and the connect can race them.  A name with IPv4
// addresses alone keeps its plain answer, and so does the local host when
// it has any.
HostEntry *resolveWithSystem(const char *name) {
    RaceAddresses found;
    if (!resolveAddresses(name, lowerRacesNames() ? AF_UNSPEC : AF_INET, &found)) return nullptr;
    uint32_t addresses[ENTRY_ADDRESS_MAX];
    uint32_t count = 0;
    bool hasIPv6 = false;
    for (int k = 0; k < found.count && count < ENTRY_ADDRESS_MAX; ++k) {
        const sockaddr_storage &item = found.items[k].address;
        if (item.ss_family == AF_INET) addresses[count++] = ((const sockaddr_in *)&item)->sin_addr.s_addr;
        else hasIPv6 = true;
    }
    if (!hasIPv6 || (count > 0 && isLocalHostName(name))) return fillEntry(name, addresses, count);
    rememberRaceAddresses(name, found);
    return tokenEntry(name);
}

}  // namespace

HostEntry *BV_CALL lowerHostByName(const char *name) {
    if (name == nullptr) {
        reportWinsock(WSA_E_FAULT);
        return nullptr;
    }
    if (name[0] == 0 || strnlen(name, ENTRY_NAME_MAX + 1) > ENTRY_NAME_MAX) {
        reportWinsock(WSA_HOST_NOT_FOUND);
        return nullptr;
    }
    MappedAddress mapped;
    if (!resolveMapFind(name, &mapped)) return resolveWithSystem(name);
    if (mapped.family == 4) {
        uint32_t address = 0;
        memcpy(&address, mapped.bytes, 4);
        return fillEntry(name, &address, 1);
    }
    if (lowerRacesNames()) return tokenEntry(name);
    reportWinsock(WSA_NO_DATA);  // an IPv6 address this platform cannot connect
    return nullptr;
}

char *BV_CALL lowerNameOfAddress(const uint8_t *address) {
    if (address == nullptr) {
        reportWinsock(WSA_E_FAULT);
        return nullptr;
    }
    uint32_t networkAddress = 0;
    memcpy(&networkAddress, address, 4);
    if (resolveMapReverse(networkAddress, reverseName, sizeof reverseName)) return reverseName;
    if (nameOfToken(networkAddress, reverseName, sizeof reverseName)) return reverseName;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = networkAddress;
    int result = getnameinfo((const sockaddr *)&where, sizeof where, reverseName,
                             sizeof reverseName, nullptr, 0, NI_NAMEREQD);
    if (result != 0) {
        reportWinsock(winsockFromResolverError(result, errno));
        return nullptr;
    }
    return reverseName;
}
