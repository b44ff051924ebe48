#include "proxy_environment.h"

#include "option_values.h"

#include <string.h>
#include <strings.h>

#include <algorithm>

#include "socket_headers.h"

namespace {

constexpr char HTTPS_SCHEME[] = "https://";

// The first of the two spellings that is set and not empty, and its name.
const char *firstSet(EnvironmentLookup lookup, const char *lower, const char *upper,
                     const char **name) {
    // The lower spelling wins when both are set; one set to nothing counts as unset, so the other
    // is still tried.
    for (const char *candidate : {lower, upper}) {
        const char *value = lookup(candidate);
        if (value != nullptr && value[0] != 0) {
            *name = candidate;
            return value;
        }
    }
    return nullptr;
}

std::string lowered(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return text;
}

std::string trimmed(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string withoutTrailingDot(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

bool isDottedIPv4(const std::string &text) {
    in_addr parsed{};
    return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

bool entryMatches(std::string entry, const std::string &host) {
    if (entry == "*") return true;
    if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    entry = withoutTrailingDot(lowered(entry));
    // What is left of "." or of the gap in "a,,b" matches nothing, not even an empty host.
    if (entry.empty()) return false;
    if (host == entry) return true;
    if (isDottedIPv4(host)) return false;  // "0.0.1" is no domain of 127.0.0.1
    // A name below the entry is longer than it, and this keeps start at 1 or more for host[start -
    // 1]. Host api.example.com (15) with entry example.com (11) gives start 4 and a dot at 3, a
    // match; badexample.com (14) gives start 3 and a 'd' at 2, no match.
    if (host.size() <= entry.size()) return false;
    size_t start = host.size() - entry.size();  // where entry would begin as a suffix
    return host.compare(start, entry.size(), entry) == 0 && host[start - 1] == '.';
}

// "https://gateway[:port][/]" into the gateway's name and port (0: 443).
bool parseGatewayUrl(const std::string &url, std::string *host, std::string *port,
                     std::string *fault) {
    if (strncasecmp(url.c_str(), HTTPS_SCHEME, sizeof HTTPS_SCHEME - 1) != 0) {
        *fault = url.find("://") == std::string::npos
                     ? "has no scheme: give https://GATEWAY[:PORT]"
                     : "is not an https:// gateway: only a TLS gateway can be used";
        return false;
    }
    std::string rest = url.substr(sizeof HTTPS_SCHEME - 1);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('@') != std::string::npos) {
        *fault = "holds credentials, which are not taken from there: give --proxy-user "
                 "and --proxy-password-file";
        return false;
    }
    if (rest.find_first_of("/?#") != std::string::npos) {
        *fault = "has a path, which a gateway has no use for";
        return false;
    }
    *host = rest;
    port->clear();
    // gateway:8443 is split at its colon. With two or more colons, or a leading bracket, the text
    // stays whole as the host, for the caller's host check to judge.
    size_t colon = rest.rfind(':');
    if (colon != std::string::npos && std::count(rest.begin(), rest.end(), ':') == 1 &&
        rest[0] != '[') {
        *host = rest.substr(0, colon);
        *port = rest.substr(colon + 1);
    }
    return true;
}

struct SchemeName {
    const char *prefix;
    ProxyScheme scheme;
};
constexpr SchemeName PROXY_SCHEMES[] = {{"http://", ProxyScheme::Http},
                                        {"socks5://", ProxyScheme::Socks5},
                                        {"socks5h://", ProxyScheme::Socks5Named}};
constexpr uint16_t DEFAULT_PROXY_PORT = 1080;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool percentDecoded(const std::string &text, std::string *decoded) {
    decoded->clear();
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '%') {
            *decoded += text[k];
            continue;
        }
        if (k + 2 >= text.size()) return false;
        int high = hexValue(text[k + 1]), low = hexValue(text[k + 2]);
        if (high < 0 || low < 0) return false;
        *decoded += (char)(high * 16 + low);
        k += 2;
    }
    return true;
}

// "[USER[:PASSWORD]@]" off the front of rest.
bool takeUserInfo(std::string *rest, ProxyRoute *route, std::string *fault) {
    size_t at = rest->rfind('@');
    if (at == std::string::npos) return true;
    std::string info = rest->substr(0, at);
    rest->erase(0, at + 1);
    size_t colon = info.find(':');
    bool decoded = percentDecoded(info.substr(0, colon), &route->user);
    if (decoded && colon != std::string::npos)
        decoded = percentDecoded(info.substr(colon + 1), &route->password);
    if (!decoded) *fault = "has a broken %-escape in its user or password";
    else if (route->user.empty()) *fault = "names no user before '@'";
    return fault->empty();
}

}  // namespace

bool parseProxyUrl(const std::string &url, ProxyRoute *route, std::string *fault) {
    fault->clear();
    *route = ProxyRoute{};
    std::string rest;
    for (const SchemeName &name : PROXY_SCHEMES) {
        size_t length = strlen(name.prefix);
        if (strncasecmp(url.c_str(), name.prefix, length) != 0) continue;
        route->scheme = name.scheme;
        rest = url.substr(length);
    }
    if (route->scheme == ProxyScheme::None) {
        *fault = url.find("://") == std::string::npos
                     ? "has no scheme: give http://, socks5:// or socks5h://"
                     : "has a scheme other than http://, socks5:// and socks5h://";
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (!takeUserInfo(&rest, route, fault)) return false;
    if (rest.find_first_of("/?#") != std::string::npos) {
        *fault = "has a path, which a proxy has no use for";
        return false;
    }
    route->host = rest;
    route->port = DEFAULT_PROXY_PORT;
    size_t colon = rest.rfind(':');
    if (!rest.empty() && rest[0] == '[') {
        // An IPv6 proxy, "[::1]" or "[::1]:1080", as in any URL.
        uint16_t port = 0;
        if (!splitHostPort(rest, &route->host, &port, false)) {
            *fault = "has a bad IPv6 address or port '" + rest + "'";
            return false;
        }
        if (port != 0) route->port = port;
    } else if (colon != std::string::npos) {
        route->host = rest.substr(0, colon);
        std::string port = rest.substr(colon + 1);
        if (!parsePortNumber(port, &route->port)) {
            *fault = "has a bad port '" + port + "'";
            return false;
        }
    }
    *fault = unusableHostFault(route->host);
    if (fault->empty() && route->host.empty()) *fault = "names no proxy";
    return fault->empty();
}

std::string proxyUrlText(const ProxyRoute &route) {
    std::string text;
    for (const SchemeName &name : PROXY_SCHEMES)
        if (name.scheme == route.scheme) text = name.prefix;
    if (!route.user.empty()) text += route.user + "@";
    return text + hostPortText(route.host, route.port);
}

bool noProxyMatches(const std::string &list, const std::string &host) {
    std::string name = withoutTrailingDot(lowered(host));
    size_t start = 0;
    // start may equal the size: an empty list or a trailing comma gives one last empty entry,
    // which substr allows and entryMatches refuses.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (entryMatches(trimmed(list.substr(start, comma - start)), name)) return true;
        start = comma + 1;
    }
    return false;
}

namespace {

// The name the proxy is asked for: the relay gateway's, or the destination's.
const std::string &proxiedName(const ClientOptions &options) {
    return options.mode == GatewayMode::Relay ? options.relayHost : options.host;
}

bool refuseVariable(const char *variable, const char *url, const std::string &fault,
                    std::string *error) {
    *error = std::string(variable) + "=" + url + " " + fault +
             " (or give --direct, --via, --star-port or --proxy)";
    return false;
}

// https_proxy=https://GATEWAY[:PORT]: the relay gateway, as before there were routes.
bool takeGateway(ClientOptions *options, const char *variable, const char *url,
                 std::string *error) {
    std::string host;
    std::string port;
    std::string fault;
    if (parseGatewayUrl(url, &host, &port, &fault)) {
        fault = unusableHostFault(host);
        if (fault.empty() && host.empty()) fault = "names no gateway";
        if (fault.empty() && !port.empty() && !parsePortNumber(port, &options->gatewayPort))
            fault = "has a bad port '" + port + "'";
    }
    if (!fault.empty()) return refuseVariable(variable, url, fault, error);
    options->mode = GatewayMode::Relay;
    options->relayHost = host;
    options->modeFrom = variable;
    return true;
}

bool takeProxy(ClientOptions *options, const char *variable, const char *url, std::string *error,
               std::string *warning) {
    ProxyRoute route;
    std::string fault;
    if (!parseProxyUrl(url, &route, &fault)) return refuseVariable(variable, url, fault, error);
    route.from = variable;
    if (!route.user.empty() && warning != nullptr)
        *warning = std::string("the credentials in ") + variable +
                   " are used; the environment can be read by other processes of this user";
    options->proxy = route;
    return true;
}

}  // namespace

bool applyProxyEnvironment(ClientOptions *options, EnvironmentLookup lookup, std::string *error,
                           std::string *warning) {
    const char *noProxyName = nullptr;
    const char *noProxy = firstSet(lookup, "no_proxy", "NO_PROXY", &noProxyName);
    bool bypassed = noProxy != nullptr && noProxyMatches(noProxy, proxiedName(*options));
    if (options->proxy.scheme != ProxyScheme::None) {
        // --proxy: no_proxy applies to it as to the environment's.
        if (bypassed) {
            options->proxy.from = std::string(noProxyName) + " names " + proxiedName(*options);
            options->proxy.scheme = ProxyScheme::None;
        }
        return true;
    }
    if (options->modeGiven) return true;
    const char *variable = nullptr;
    const char *url = firstSet(lookup, "https_proxy", "HTTPS_PROXY", &variable);
    if (url == nullptr) url = firstSet(lookup, "all_proxy", "ALL_PROXY", &variable);
    if (url == nullptr) return true;
    if (bypassed) {
        options->modeFrom = std::string(noProxyName) + " names " + options->host;
        return true;
    }
    if (strncasecmp(url, HTTPS_SCHEME, sizeof HTTPS_SCHEME - 1) == 0)
        return takeGateway(options, variable, url, error);
    return takeProxy(options, variable, url, error, warning);
}
