// The route's lower interface: slots 8 and 9 speak in name tokens, slot 1
// reaches the peer through the proxy, the others are the next interface's.
// Slots are plain entry points without a context, so each of the ROUTE_LIMIT
// routes has its own set, made from one template.
#include <stdio.h>
#include <string.h>

#include <array>
#include <utility>

#include "name_tokens.h"
#include "route_record.h"

namespace {

Route routes[ROUTE_LIMIT];
int routeCount = 0;

bool isDotted(const char *name) {
    unsigned parts[4];
    char tail = 0;
    if (sscanf(name, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    return parts[0] <= 255 && parts[1] <= 255 && parts[2] <= 255 && parts[3] <= 255;
}

// The token's entry, per thread as every host entry.
struct TokenEntry {
    HostEntry entry;
    char name[ROUTE_TEXT_MAX + 1];
    char *aliases[1];
    char *addressList[2];
    uint32_t address;
};
thread_local TokenEntry tokenEntry;

HostEntry *tokenEntryFor(const char *name) {
    uint32_t token = 0;
    if (!nameTokenFor(name, &token)) {
        routeSetLastError(WSA_E_NOBUFS);
        return nullptr;
    }
    TokenEntry &held = tokenEntry;
    snprintf(held.name, sizeof held.name, "%s", name);
    held.aliases[0] = nullptr;
    held.address = token;
    held.addressList[0] = (char *)&held.address;
    held.addressList[1] = nullptr;
    held.entry = HostEntry{held.name, held.aliases, ADDRESS_FAMILY_INET, 4, held.addressList};
    return &held.entry;
}

// A name the proxy resolves gets a token; a dotted address, and every name
// for a route that sends addresses, is the next interface's to resolve.
HostEntry *hostByName(const Route &route, const char *name) {
    if (name == nullptr || name[0] == 0 || isDotted(name) || route.kind == ROUTE_SOCKS5)
        return route.next.hostByName(name);
    return tokenEntryFor(name);
}

char *nameOfAddress(const Route &route, const uint8_t *address) {
    thread_local char name[ROUTE_TEXT_MAX + 1];
    uint32_t value = 0;
    memcpy(&value, address, 4);
    if (nameOfToken(value, name, sizeof name)) return name;
    return route.next.nameOfAddress != nullptr ? route.next.nameOfAddress(address) : nullptr;
}

int32_t fail(int32_t code) {
    routeSetLastError(code);
    return -1;
}

// The proxy's address, through the next interface (a dotted one as well, so
// its resolve map and its own rules apply).
bool proxyAddress(const Route &route, SocketAddressIn *to) {
    HostEntry *entry = route.next.hostByName(route.proxyHost);
    if (entry == nullptr || entry->addressList == nullptr || entry->addressList[0] == nullptr) {
        int32_t code = routeLastError();
        routeFailureSet("the proxy's name %s could not be resolved", route.proxyHost);
        routeSetLastError(code);
        return false;
    }
    *to = SocketAddressIn{};
    to->family = ADDRESS_FAMILY_INET;
    const uint8_t port[2] = {(uint8_t)(route.proxyPort >> 8), (uint8_t)route.proxyPort};
    memcpy(&to->port, port, 2);
    memcpy(&to->address, entry->addressList[0], 4);
    return true;
}

// The peer as the proxy is asked for it: the name behind a token, or the
// address in dotted form.
bool peerText(const SocketAddressIn *address, char *host, size_t capacity, uint16_t *port) {
    const uint8_t *portBytes = (const uint8_t *)&address->port;
    *port = (uint16_t)(portBytes[0] << 8 | portBytes[1]);
    uint32_t value = 0;
    memcpy(&value, &address->address, 4);
    if (isNameToken(value)) return nameOfToken(value, host, (uint32_t)capacity);
    const uint8_t *bytes = (const uint8_t *)&value;
    snprintf(host, capacity, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return true;
}

int32_t connectThrough(Route &route, SocketHandle handle, const SocketAddressIn *address,
                       int32_t length) {
    routeFailureClear();
    if (address == nullptr || length < (int32_t)sizeof(SocketAddressIn)) return fail(WSA_E_FAULT);
    char host[ROUTE_TEXT_MAX + 1];
    uint16_t port = 0;
    if (!peerText(address, host, sizeof host, &port)) {
        routeFailureSet("the address is a name token this process never gave out");
        return fail(WSA_E_HOSTUNREACH);
    }
    SocketAddressIn proxy;
    if (!proxyAddress(route, &proxy)) {
        int32_t code = routeLastError();
        return fail(code != 0 ? code : (int32_t)ERR_GATEWAY_LOOKUP);
    }
    if (route.next.connect(handle, &proxy, sizeof proxy) != 0) {
        int32_t code = routeLastError();
        routeFailureSet("the proxy %s:%u could not be reached", route.proxyHost,
                        (unsigned)route.proxyPort);
        return fail(code);
    }
    RouteStream stream;
    routeStreamStart(&stream, &route, handle);
    int32_t status = route.kind == ROUTE_HTTP ? routeAskHttpProxy(&route, &stream, host, port)
                                              : routeAskSocksProxy(&route, &stream, host, port);
    return status == 0 ? 0 : fail(status);
}

template <int N> struct Slots {
    static int32_t BV_CALL connect(SocketHandle handle, const SocketAddressIn *address,
                                   int32_t length) {
        return connectThrough(routes[N], handle, address, length);
    }
    static HostEntry *BV_CALL hostByName(const char *name) { return ::hostByName(routes[N], name); }
    static char *BV_CALL nameOfAddress(const uint8_t *address) {
        return ::nameOfAddress(routes[N], address);
    }
};

struct RouteSlots {
    SocketConnectFn connect;
    HostByNameFn hostByName;
    NameOfAddressFn nameOfAddress;
};

template <int... N> constexpr std::array<RouteSlots, sizeof...(N)> slotsOf(
    std::integer_sequence<int, N...>) {
    return {{{Slots<N>::connect, Slots<N>::hostByName, Slots<N>::nameOfAddress}...}};
}

constexpr std::array<RouteSlots, ROUTE_LIMIT> SLOTS =
    slotsOf(std::make_integer_sequence<int, ROUTE_LIMIT>{});

SocketInterface tables[ROUTE_LIMIT];

bool copyText(char *to, const char *from) {
    if (from == nullptr) from = "";
    size_t length = strlen(from);
    if (length > ROUTE_TEXT_MAX) return false;
    memcpy(to, from, length + 1);
    return true;
}

void lowerCase(char *text) {
    for (; *text != 0; ++text)
        if (*text >= 'A' && *text <= 'Z') *text = (char)(*text - 'A' + 'a');
}

bool usable(const RouteSettings *settings, const SocketInterface *next) {
    return settings != nullptr && next != nullptr && settings->proxyHost != nullptr &&
           settings->proxyHost[0] != 0 && settings->proxyPort != 0 &&
           (settings->kind == ROUTE_HTTP || settings->kind == ROUTE_SOCKS5 ||
            settings->kind == ROUTE_SOCKS5_NAMED);
}

bool sameText(const char *held, const char *given) {
    return strcmp(held, given != nullptr ? given : "") == 0;
}

// A route made before with the same settings over the same next interface:
// a host that configures again (the service's check of each section) gets
// it back, with what it learned of the proxy's credentials.
int madeBefore(const RouteSettings *settings, const SocketInterface *next) {
    for (int k = 0; k < routeCount; ++k) {
        const Route &route = routes[k];
        if (route.kind == settings->kind && route.proxyPort == settings->proxyPort &&
            route.idle == settings->idle && route.answerWaitMs == settings->answerWaitMs &&
            sameText(route.proxyHost, settings->proxyHost) && sameText(route.user, settings->user) &&
            sameText(route.password, settings->password) &&
            memcmp(&route.next, next, sizeof *next) == 0)
            return k;
    }
    return -1;
}

}  // namespace

const SocketInterface *hostRouteInterface(const RouteSettings *settings,
                                          const SocketInterface *next) {
    if (!usable(settings, next)) return nullptr;
    int before = madeBefore(settings, next);
    if (before >= 0) return &tables[before];
    if (routeCount == ROUTE_LIMIT) return nullptr;
    Route &route = routes[routeCount];
    route = Route{};
    if (!copyText(route.proxyHost, settings->proxyHost) || !copyText(route.user, settings->user) ||
        !copyText(route.password, settings->password))
        return nullptr;
    route.kind = settings->kind;
    route.proxyPort = settings->proxyPort;
    route.idle = settings->idle;
    route.answerWaitMs = settings->answerWaitMs;
    route.next = *next;
    char identity[ROUTE_TEXT_MAX + 1];
    memcpy(identity, route.proxyHost, sizeof identity);
    lowerCase(identity);
    identifyGateway(true, identity, 0, route.proxyPort, &route.identity);
    SocketInterface &table = tables[routeCount];
    table = *next;
    table.connect = SLOTS[routeCount].connect;
    table.hostByName = SLOTS[routeCount].hostByName;
    table.nameOfAddress = SLOTS[routeCount].nameOfAddress;
    routeCount += 1;
    return &table;
}
