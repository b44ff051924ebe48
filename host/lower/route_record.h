// What one route holds, and the steps its connect takes: the stream to the
// proxy over the next interface, and the dialogue of each kind of proxy.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gateways.h"
#include "route.h"

constexpr size_t ROUTE_TEXT_MAX = 255;

struct Route {
    RouteKind kind;
    char proxyHost[ROUTE_TEXT_MAX + 1];
    uint16_t proxyPort;
    char user[ROUTE_TEXT_MAX + 1];
    char password[ROUTE_TEXT_MAX + 1];
    IdleCallback idle;
    uint32_t answerWaitMs;
    SocketInterface next;
    // The HTTP proxy's credential rules, as for a relay gateway: the
    // credentials belong to this proxy, and once it refused them they are
    // not sent again.
    GatewayIdentity identity;
    CredentialOwner owner;
    GatewayMemory wantingCredentials;
};

// The proxy's end of one connection: the socket, and when the wait for the
// proxy's answers runs out.
struct RouteStream {
    const Route *route;
    SocketHandle handle;
    int64_t deadlineMs;
};

void routeStreamStart(RouteStream *stream, const Route *route, SocketHandle handle);
// 0, or the next interface's error (a would-block waited out past the
// deadline is 10060); a peer that ends the stream while a byte is wanted
// gives ROUTE_PROXY_BAD_ANSWER.
int32_t routeWriteAll(RouteStream *stream, const uint8_t *bytes, size_t length);
int32_t routeReadSome(RouteStream *stream, uint8_t *bytes, size_t capacity, size_t *moved);
int32_t routeReadExactly(RouteStream *stream, uint8_t *bytes, size_t length);

// Each opens the tunnel to host:port (a name, or a dotted address) over a
// connected stream; 0 or a route error with the reason set.
int32_t routeAskHttpProxy(Route *route, RouteStream *stream, const char *host, uint16_t port);
int32_t routeAskSocksProxy(Route *route, RouteStream *stream, const char *host, uint16_t port);

// The thread's reason (route.h), printf-style; cut to fit.
void routeFailureClear();
void routeFailureSet(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The thread's last error, as the next interface and the library read it,
// and whether handle has bytes (or its end) to read now (route_platform.cpp,
// one per platform).
int32_t routeLastError();
void routeSetLastError(int32_t code);
bool routeReadable(SocketHandle handle);
