// The ordinary proxy the options name, as a route over the client's lower
// interface (route.h).
#pragma once

#include <string>

#include "brenvale.h"
#include "client_options.h"
#include "exit_status.h"

// *lower becomes the route over next when options.proxy names a proxy, and
// stays next otherwise.  False, with the message and its exit status, when
// the proxy's password cannot be read or the route cannot be made.
bool routedLower(const ClientOptions &options, const SocketInterface *next, IdleCallback idle,
                 const SocketInterface **lower, std::string *error, ExitStatus *failure);

// "the HTTP proxy proxy.example:3128", for messages.
std::string proxyDescription(const ProxyRoute &proxy);
