// Proxies from the environment, as curl and most command-line clients take
// them: https_proxy (or HTTPS_PROXY), else all_proxy (or ALL_PROXY), names
// the proxy; no_proxy (or NO_PROXY) the destinations reached directly
// instead.  An https:// proxy is a relay gateway (the TLS session ends
// there); an http://, socks5:// or socks5h:// one an ordinary proxy, through
// which TLS runs end to end.
#pragma once

#include <string>

#include "client_options.h"

using EnvironmentLookup = char *(*)(const char *name);  // getenv

// Applies the environment when the command line chose neither a mode nor a
// proxy, unless no_proxy names the destination; and no_proxy to a --proxy.
// False, with a one-line reason, when the variable holds what cannot be
// used: an unknown scheme, credentials in an https:// gateway's URL, a path,
// an IPv6 address or a bad port.  Credentials in an ordinary proxy's URL are
// taken, with a warning in *warning.
bool applyProxyEnvironment(ClientOptions *options, EnvironmentLookup lookup, std::string *error,
                           std::string *warning = nullptr);

// "http://[USER[:PASSWORD]@]HOST[:PORT][/]", socks5:// or socks5h:// (the
// scheme's letter case aside; PORT 1080 when left out, as curl's), user and
// password percent-decoded.  False with the fault (what follows the URL in
// a message) for any other text.
bool parseProxyUrl(const std::string &url, ProxyRoute *route, std::string *fault);

// The proxy as a URL without its password: "socks5h://ann@s.test:1080".
std::string proxyUrlText(const ProxyRoute &route);

// curl's no_proxy rule: a comma list; "*" matches every host; any other
// entry matches the host itself and every name below it (one leading dot of
// the entry is dropped, so ".example.com" and "example.com" are the same);
// an IPv4 address only itself.  Letter case and a trailing dot do not count.
bool noProxyMatches(const std::string &list, const std::string &host);
