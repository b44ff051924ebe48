/*
 * Chooses the lower interface the TLS client runs over: the given one, or a proxy route layered on
 * it. routedLower prints the -v route lines, settles the password from a file or the options, then
 * hands it with the scheme and the proxy's address to hostRouteInterface. The error text and exit
 * status mean something only after it returns false.
 */
#include "proxy_route.h"

#include <stdio.h>

#include "proxy_credentials.h"
#include "route.h"

namespace {

// None would fall to the default too, but routedLower returns before asking for its kind.
RouteKind routeKind(ProxyScheme scheme) {
    switch (scheme) {
        case ProxyScheme::Socks5: return ROUTE_SOCKS5;
        case ProxyScheme::Socks5Named: return ROUTE_SOCKS5_NAMED;
        default: return ROUTE_HTTP;
    }
}

// Where each name is resolved, for -v.
const char *resolvedWhere(ProxyScheme scheme) {
    return scheme == ProxyScheme::Socks5 ? "names resolved here" : "names resolved by the proxy";
}

void tellRoute(const ClientOptions &options) {
    if (!options.verbose) return;
    const ProxyRoute &proxy = options.proxy;
    if (proxy.scheme != ProxyScheme::None)
        fprintf(stderr, "brenvale-connect: route: through %s (from %s; %s; TLS end to end)\n",
                proxyDescription(proxy).c_str(), proxy.from.c_str(), resolvedWhere(proxy.scheme));
    else if (!proxy.from.empty())
        fprintf(stderr, "brenvale-connect: route: straight (%s)\n", proxy.from.c_str());
    // In this case modeFrom is the variable's own name, so the message can print it as the source.
    bool gatewayFromEnvironment = options.modeFrom == "https_proxy" ||
                                  options.modeFrom == "HTTPS_PROXY";
    if (options.mode == GatewayMode::Relay && gatewayFromEnvironment)
        fprintf(stderr, "brenvale-connect: %s is an https:// relay gateway: the TLS session ends "
                        "there, and the gateway sees the destination's traffic\n",
                options.modeFrom.c_str());
}

}  // namespace

std::string proxyDescription(const ProxyRoute &proxy) {
    const char *kind = proxy.scheme == ProxyScheme::Http ? "the HTTP proxy " : "the SOCKS5 proxy ";
    return kind + proxy.host + ":" + std::to_string(proxy.port);
}

bool routedLower(const ClientOptions &options, const SocketInterface *next, IdleCallback idle,
                 const SocketInterface **lower, std::string *error, ExitStatus *failure) {
    *lower = next;
    // Told before the route is made, so -v shows the choice even when a later step fails.
    tellRoute(options);
    const ProxyRoute &proxy = options.proxy;
    if (proxy.scheme == ProxyScheme::None) return true;
    SecretLine password;
    // The status is set ahead for both failures in this block, so it stays set after a successful
    // read as well.
    if (!proxy.passwordFile.empty()) {
        std::string warning;
        *failure = EXIT_PROXY_CREDENTIALS;
        if (proxy.user.empty()) {
            *error = "--proxy-url-password-file needs a user in --proxy's URL (USER@PROXY)";
            return false;
        }
        if (!readPasswordFile(proxy.passwordFile, &password, &warning, error)) return false;
        password.bytes[password.length] = 0;  // it holds at most STORED_PASSWORD_MAX bytes
        if (!warning.empty()) fprintf(stderr, "brenvale-connect: warning: %s\n", warning.c_str());
    }
    std::string fromUrl = proxy.password;
    // A password file wins over the URL's password. The settings only point into password and
    // fromUrl, locals that end with this function.
    RouteSettings settings{routeKind(proxy.scheme), proxy.host.c_str(), proxy.port,
                           proxy.user.c_str(),
                           proxy.passwordFile.empty() ? fromUrl.c_str() : password.bytes,
                           idle, options.timeoutMs};
    *lower = hostRouteInterface(&settings, next);
    // After a failure *lower is null, no longer next.
    if (*lower != nullptr) return true;
    *failure = EXIT_USAGE;
    *error = "the route through " + proxyDescription(proxy) + " could not be made";
    return false;
}
