// The relay gateway from the environment, as curl and most command-line
// clients take it: https_proxy (or HTTPS_PROXY) names the gateway, no_proxy
// (or NO_PROXY) the destinations that are reached directly instead.
#pragma once

#include <string>

#include "client_options.h"

using EnvironmentLookup = char *(*)(const char *name);  // getenv

// Applies the environment when the command line chose no mode: the gateway of
// https_proxy, unless no_proxy names the destination.  False, with a one-line
// reason, when https_proxy holds what cannot serve as a gateway here: another
// scheme than https (a plain proxy would be talked TLS to), credentials, a
// path, an IPv6 address or a bad port.
bool applyProxyEnvironment(ClientOptions *options, EnvironmentLookup lookup, std::string *error);

// curl's no_proxy rule: a comma list; "*" matches every host; any other
// entry matches the host itself and every name below it (one leading dot of
// the entry is dropped, so ".example.com" and "example.com" are the same);
// an IPv4 address only itself.  Letter case and a trailing dot do not count.
bool noProxyMatches(const std::string &list, const std::string &host);
