/*
 * Picks a relay gateway from environment variables. The options keep their mode when the command
 * line chose one, when no gateway variable is set or when the destination is on the exception
 * list. Otherwise the URL is cut into name and port, both are checked, and the relay mode and host
 * are stored only after no fault was found.
 */
#include "proxy_environment.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>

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

}  // namespace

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

bool applyProxyEnvironment(ClientOptions *options, EnvironmentLookup lookup, std::string *error) {
    if (options->modeGiven) return true;
    const char *variable = nullptr;
    const char *url = firstSet(lookup, "https_proxy", "HTTPS_PROXY", &variable);
    if (url == nullptr) return true;
    const char *noProxyName = nullptr;
    const char *noProxy = firstSet(lookup, "no_proxy", "NO_PROXY", &noProxyName);
    if (noProxy != nullptr && noProxyMatches(noProxy, options->host)) {
        options->modeFrom = std::string(noProxyName) + " names " + options->host;
        return true;
    }
    std::string host;
    std::string port;
    std::string fault;
    if (parseGatewayUrl(url, &host, &port, &fault)) {
        fault = unusableHostFault(host);
        if (fault.empty() && host.empty()) fault = "names no gateway";
        // Parsed only once the host has passed, since the number goes straight into the options.
        // Without a port, gatewayPort stays as it was.
        if (fault.empty() && !port.empty() && !parsePortNumber(port, &options->gatewayPort))
            fault = "has a bad port '" + port + "'";
    }
    if (!fault.empty()) {
        *error = std::string(variable) + "=" + url + " " + fault +
                 " (or give --direct, --via or --star-port)";
        return false;
    }
    options->mode = GatewayMode::Relay;
    options->relayHost = host;
    options->modeFrom = variable;
    return true;
}
