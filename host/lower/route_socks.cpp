// The SOCKS5 dialogue (RFC 1928), with user name and password (RFC 1929)
// when the route has them: greeting, authentication, CONNECT, and the
// proxy's reply, whose bound address is read and dropped.
#include <stdio.h>
#include <string.h>

#include "route_record.h"
#include "wipe.h"

namespace {

constexpr uint8_t VERSION = 5;
constexpr uint8_t METHOD_NONE = 0;
constexpr uint8_t METHOD_PASSWORD = 2;
constexpr uint8_t METHOD_REFUSED = 0xFF;
constexpr uint8_t PASSWORD_VERSION = 1;
constexpr uint8_t COMMAND_CONNECT = 1;
constexpr uint8_t ADDRESS_IPV4 = 1;
constexpr uint8_t ADDRESS_NAME = 3;
constexpr uint8_t ADDRESS_IPV6 = 4;

int32_t badAnswer(const char *what) {
    routeFailureSet("the SOCKS proxy's %s is not SOCKS5", what);
    return ROUTE_PROXY_BAD_ANSWER;
}

bool hasCredentials(const Route *route) { return route->user[0] != 0; }

// The methods offered: password only when the route holds credentials.
int32_t chooseMethod(const Route *route, RouteStream *stream, uint8_t *method) {
    uint8_t greeting[4] = {VERSION, 1, METHOD_NONE, 0};
    size_t length = 3;
    if (hasCredentials(route)) greeting[1] = 2, greeting[3] = METHOD_PASSWORD, length = 4;
    int32_t status = routeWriteAll(stream, greeting, length);
    uint8_t reply[2];
    if (status == 0) status = routeReadExactly(stream, reply, 2);
    if (status != 0) return status;
    if (reply[0] != VERSION) return badAnswer("answer to the greeting");
    *method = reply[1];
    if (*method == METHOD_NONE || (*method == METHOD_PASSWORD && hasCredentials(route))) return 0;
    if (*method == METHOD_REFUSED && !hasCredentials(route)) {
        routeFailureSet("the SOCKS proxy wants credentials: give a user in the proxy URL");
        return ROUTE_PROXY_NO_CREDENTIALS;
    }
    if (*method == METHOD_REFUSED) {
        routeFailureSet("the SOCKS proxy accepts neither user and password nor no authentication");
        return ROUTE_PROXY_REFUSED;
    }
    return badAnswer("choice of method");
}

int32_t authenticate(const Route *route, RouteStream *stream) {
    size_t user = strlen(route->user), password = strlen(route->password);
    if (user > 255 || password > 255) {
        routeFailureSet("a SOCKS user name or password is at most 255 bytes");
        return ROUTE_PROXY_NO_CREDENTIALS;
    }
    uint8_t request[3 + 255 + 255];
    request[0] = PASSWORD_VERSION;
    request[1] = (uint8_t)user;
    memcpy(request + 2, route->user, user);
    request[2 + user] = (uint8_t)password;
    memcpy(request + 3 + user, route->password, password);
    int32_t status = routeWriteAll(stream, request, 3 + user + password);
    wipe(request, sizeof request);
    uint8_t reply[2];
    if (status == 0) status = routeReadExactly(stream, reply, 2);
    if (status != 0) return status;
    if (reply[1] == 0) return 0;
    routeFailureSet("the SOCKS proxy %s:%u refused the user name and password (status %u)",
                    route->proxyHost, (unsigned)route->proxyPort, (unsigned)reply[1]);
    return ROUTE_PROXY_CREDENTIALS_REFUSED;
}

// A dotted IPv4 address goes as an address, a name as a name.
bool dottedAddress(const char *host, uint8_t address[4]) {
    unsigned parts[4];
    char tail = 0;
    const char *format = "%u.%u.%u.%u%c";
    if (sscanf(host, format, &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4) return false;
    for (int k = 0; k < 4; ++k) {
        if (parts[k] > 255) return false;
        address[k] = (uint8_t)parts[k];
    }
    return true;
}

int32_t sendConnect(RouteStream *stream, const char *host, uint16_t port) {
    uint8_t request[4 + 1 + 255 + 2] = {VERSION, COMMAND_CONNECT, 0, 0};
    size_t length = 4;
    uint8_t address[4];
    if (dottedAddress(host, address)) {
        request[3] = ADDRESS_IPV4;
        memcpy(request + length, address, 4);
        length += 4;
    } else {
        size_t nameLength = strlen(host);
        if (nameLength == 0 || nameLength > 255) {
            routeFailureSet("the destination's name is too long for SOCKS5");
            return ROUTE_PROXY_REFUSED;
        }
        request[3] = ADDRESS_NAME;
        request[length++] = (uint8_t)nameLength;
        memcpy(request + length, host, nameLength);
        length += nameLength;
    }
    request[length++] = (uint8_t)(port >> 8);
    request[length++] = (uint8_t)port;
    return routeWriteAll(stream, request, length);
}

// RFC 1928's reply codes as the failures they are.
int32_t replyFailure(uint8_t code, const char *host, uint16_t port) {
    static const char *const MEANINGS[] = {
        "succeeded", "general SOCKS server failure", "connection not allowed by ruleset",
        "network unreachable", "host unreachable", "connection refused", "TTL expired",
        "command not supported", "address type not supported"};
    const char *meaning = code < sizeof MEANINGS / sizeof MEANINGS[0] ? MEANINGS[code] : "unknown";
    routeFailureSet("the SOCKS proxy answered %u (%s) for %s:%u", (unsigned)code, meaning, host,
                    (unsigned)port);
    switch (code) {
        case 3: case 4: case 6: return ROUTE_DESTINATION_UNREACHABLE;
        case 5: return ROUTE_DESTINATION_REFUSED;
        default: return ROUTE_PROXY_REFUSED;
    }
}

// The reply's head, then its bound address and port, which say nothing the
// client needs.
int32_t readReply(RouteStream *stream, const char *host, uint16_t port) {
    uint8_t head[5];
    int32_t status = routeReadExactly(stream, head, sizeof head);
    if (status != 0) return status;
    if (head[0] != VERSION) return badAnswer("reply to CONNECT");
    if (head[1] != 0) return replyFailure(head[1], host, port);
    size_t rest = 0;  // after the fifth byte
    switch (head[3]) {
        case ADDRESS_IPV4: rest = 4 - 1 + 2; break;
        case ADDRESS_IPV6: rest = 16 - 1 + 2; break;
        case ADDRESS_NAME: rest = (size_t)head[4] + 2; break;
        default: return badAnswer("bound address");
    }
    uint8_t scrap[255 + 2];
    return routeReadExactly(stream, scrap, rest);
}

}  // namespace

int32_t routeAskSocksProxy(Route *route, RouteStream *stream, const char *host, uint16_t port) {
    uint8_t method = 0;
    int32_t status = chooseMethod(route, stream, &method);
    if (status == 0 && method == METHOD_PASSWORD) status = authenticate(route, stream);
    if (status == 0) status = sendConnect(stream, host, port);
    if (status == 0) status = readReply(stream, host, port);
    return status;
}
