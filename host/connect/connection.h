// Setting the library up from the options and opening the secure connection
// through the upper interface.
#pragma once

#include <stdint.h>

#include <string>

#include "brenvale.h"
#include "client_options.h"

struct Connection {
    SocketInterface tls;
    SocketHandle handle = SOCKET_NONE;
};

// Starts the library over the given lower interface and idle routine (by
// default the client's: plain sockets, watched) and applies the options.  On
// failure returns false with a message; usageError tells a bad command line
// from a failing library.
bool configureLibrary(const ClientOptions &options, std::string *error, bool *usageError,
                      const SocketInterface *lower = nullptr, IdleCallback idle = nullptr);

// Resolves the destination through the upper interface and connects, making
// a new connection when the gateway wants credentials on one.  Returns 0 or
// the library's code.
int32_t openConnection(const ClientOptions &options, Connection *connection);
