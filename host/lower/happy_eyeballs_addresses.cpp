/*
 * Builds the list of socket addresses a connect by name will try. A lookup fills a list through
 * the system resolver and may store it under the folded name. The later connect takes its list
 * from the resolve map, the stored lookup or a fresh resolve, in that order, then writes in the
 * port and alternates the families. The stored lists are shared between threads and are touched
 * only under keptLock; callers work on their own copies.
 */
#include "happy_eyeballs_addresses.h"

#include <errno.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "resolve_map.h"
#include "winsock_errors.h"

namespace {

// By name in small letters, as names compare; one entry per name a lookup
// answered with its token, so as many as the tokens at most.
std::mutex keptLock;
std::map<std::string, RaceAddresses> kept;

// Folds ASCII letters only, whatever the locale, the same rule name_tokens.cpp compares names by,
// so "Host.Example" and "host.example" share one entry.
std::string foldedName(const char *name) {
    std::string folded = name;
    for (char &c : folded)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return folded;
}

bool recallRaceAddresses(const char *name, RaceAddresses *out) {
    std::lock_guard<std::mutex> hold(keptLock);
    auto found = kept.find(foldedName(name));
    if (found == kept.end()) return false;
    *out = found->second;
    return true;
}

// Compares the raw socket address bytes, so IPv6 addresses that differ only in scope stay
// distinct. Stored entries have port 0, and the resolver was given no service, so ports do not
// hide a repeat.
bool sameAddress(const RaceAddress &left, const addrinfo &right) {
    return left.length == (socklen_t)right.ai_addrlen &&
           memcmp(&left.address, right.ai_addr, right.ai_addrlen) == 0;
}

bool alreadyListed(const RaceAddresses &list, const addrinfo &item) {
    for (int k = 0; k < list.count; ++k)
        if (sameAddress(list.items[k], item)) return true;
    return false;
}

// Replaces the whole list with the one mapped address. Any family other than 6 is read as IPv4
// from the first 4 bytes.
void addMapped(const MappedAddress &mapped, uint16_t networkPort, RaceAddresses *out) {
    RaceAddress &item = out->items[0];
    memset(&item, 0, sizeof item);
    if (mapped.family == 6) {
        sockaddr_in6 *six = (sockaddr_in6 *)&item.address;
        six->sin6_family = AF_INET6;
        six->sin6_port = networkPort;
        memcpy(&six->sin6_addr, mapped.bytes, 16);
        item.length = sizeof *six;
    } else {
        sockaddr_in *four = (sockaddr_in *)&item.address;
        four->sin_family = AF_INET;
        four->sin_port = networkPort;
        memcpy(&four->sin_addr, mapped.bytes, 4);
        item.length = sizeof *four;
    }
    out->count = 1;
}

void setPort(RaceAddress *item, uint16_t networkPort) {
    if (item->address.ss_family == AF_INET6) ((sockaddr_in6 *)&item->address)->sin6_port = networkPort;
    else ((sockaddr_in *)&item->address)->sin_port = networkPort;
}

}  // namespace

bool resolveAddresses(const char *name, int family, RaceAddresses *out) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int result = getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0) {
        reportWinsock(winsockFromResolverError(result, errno));
        return false;
    }
    out->count = 0;
    // Repeats and unusable items do not count towards the limit of 16; the length check keeps the
    // copy below within sockaddr_storage.
    for (addrinfo *item = found; item != nullptr && out->count < RACE_ADDRESS_MAX; item = item->ai_next) {
        bool usable = (item->ai_family == AF_INET || item->ai_family == AF_INET6) &&
                      item->ai_addr != nullptr && item->ai_addrlen <= sizeof(sockaddr_storage);
        if (!usable || alreadyListed(*out, *item)) continue;
        RaceAddress &entry = out->items[out->count++];
        memset(&entry, 0, sizeof entry);
        memcpy(&entry.address, item->ai_addr, item->ai_addrlen);
        entry.length = (socklen_t)item->ai_addrlen;
        // Kept without a port, so one stored lookup serves connects to any port.
        setPort(&entry, 0);
    }
    freeaddrinfo(found);
    if (out->count > 0) return true;
    reportWinsock(WSA_NO_DATA);
    return false;
}

void rememberRaceAddresses(const char *name, const RaceAddresses &addresses) {
    std::lock_guard<std::mutex> hold(keptLock);
    // By find and insert: the host layer exports C names alone, and the
    // map's operator[] would add a C++ one (std::piecewise_construct).
    std::string key = foldedName(name);
    auto found = kept.find(key);
    if (found != kept.end()) found->second = addresses;
    else kept.insert(std::make_pair(key, addresses));
}

bool raceAddressesOf(const char *name, uint16_t networkPort, RaceAddresses *out) {
    // A failing resolver call returns before it touches the list, so it is emptied here first.
    out->count = 0;
    MappedAddress mapped;
    if (resolveMapFind(name, &mapped)) addMapped(mapped, networkPort, out);
    else if (!recallRaceAddresses(name, out) && !resolveAddresses(name, AF_UNSPEC, out)) return false;
    for (int k = 0; k < out->count; ++k) setPort(&out->items[k], networkPort);
    interleaveFamilies(out);
    return true;
}

// Splitting into copies first lets the list be rewritten in place. When one family runs out, the
// rest of the other follows: IPv6 A, B, C with IPv4 x becomes A, x, B, C.
void interleaveFamilies(RaceAddresses *addresses) {
    RaceAddress six[RACE_ADDRESS_MAX], four[RACE_ADDRESS_MAX];
    int sixCount = 0, fourCount = 0;
    for (int k = 0; k < addresses->count; ++k) {
        if (addresses->items[k].address.ss_family == AF_INET6) six[sixCount++] = addresses->items[k];
        else four[fourCount++] = addresses->items[k];
    }
    int at = 0;
    for (int k = 0; k < sixCount || k < fourCount; ++k) {
        if (k < sixCount) addresses->items[at++] = six[k];
        if (k < fourCount) addresses->items[at++] = four[k];
    }
}
