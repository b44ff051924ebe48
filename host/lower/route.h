// Routes: lower interfaces that carry each connection to its peer through a
// proxy, over a next lower interface (the plain one, the forwarder's, or
// another route: routes compose).  The route's host-by-name hands back a
// name token (name_tokens.h) for a name the proxy is sent unresolved, and its
// connect turns the token back into the name, connects to the proxy through
// the next interface and asks the proxy for the peer; once the proxy has
// opened the tunnel, the socket carries the peer's bytes like any other.
#pragma once

#include <stdint.h>

#include "brenvale.h"
#include "brenvale_host.h"

/* The kinds of proxy, as RouteSettings.kind. */
#define ROUTE_HTTP 1         /* CONNECT in clear; the peer's name sent unresolved */
#define ROUTE_SOCKS5 2       /* the peer's name resolved here, its address sent */
#define ROUTE_SOCKS5_NAMED 3 /* the peer's name sent unresolved */
typedef uint8_t RouteKind;

// Codes a route's connect leaves in the thread's last error when the proxy
// was reached and did not open the tunnel; the library passes them on as
// they are.  X(name, number, meaning) rows, as the other error tables.
#define BV_ROUTE_ERRORS(X)                                                                   \
    X(ROUTE_PROXY_REFUSED, 1300001, "the proxy refused to connect to the destination")       \
    X(ROUTE_PROXY_NO_CREDENTIALS, 1300002, "the proxy wants credentials and none were given") \
    X(ROUTE_PROXY_CREDENTIALS_REFUSED, 1300003, "the proxy refused the credentials that were sent") \
    X(ROUTE_PROXY_BAD_ANSWER, 1300004, "the proxy's answer was not understood")              \
    X(ROUTE_DESTINATION_UNREACHABLE, 1300005, "the proxy could not reach the destination")   \
    X(ROUTE_DESTINATION_REFUSED, 1300006, "the destination refused the proxy's connection") \
    X(ROUTE_PROXY_CREDENTIALS_NEXT, 1300007,                                                 \
      "the proxy wants credentials on a new connection: connect again to send them")

BV_ERROR_ENUM(RouteError, BV_ROUTE_ERRORS);

typedef struct RouteSettings {
    RouteKind kind;
    const char *proxyHost;  // a name or a dotted IPv4 address, resolved through the next interface
    uint16_t proxyPort;
    const char *user;       // null or empty: no credentials
    const char *password;   // with user
    // Called with 10 on each would-block of the next interface while the
    // proxy is asked (the forwarder's sockets do not block); null: hostIdle.
    IdleCallback idle;
    uint32_t answerWaitMs;  // how long the proxy's answer may take in all; 0: 30000
} RouteSettings;

// A lower interface over next that reaches every peer through the proxy the
// settings name; the strings are copied.  The same settings over the same
// next interface give the same table again.  Null when the settings are
// unusable or every route a process may have (ROUTE_LIMIT) is made.
#define ROUTE_LIMIT 8

#ifdef __cplusplus
extern "C" {
#endif

BV_HOST_API const SocketInterface *hostRouteInterface(const RouteSettings *settings,
                                                      const SocketInterface *next);

// Why the calling thread's last route connect failed, in words ("" when it
// did not, or there is no more to say than its code).  Valid until the
// thread's next route connect.
BV_HOST_API const char *hostRouteFailureReason(void);

#ifdef __cplusplus
}
#endif
