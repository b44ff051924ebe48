// Setting the library up from the options and opening the secure connection
// through the upper interface.
#pragma once

#include <stdint.h>

#include <string>

#include "brenvale.h"
#include "client_options.h"
#include "exit_status.h"

struct Connection {
    SocketInterface tls;
    SocketHandle handle = SOCKET_NONE;
};

// Starts the library over the given lower interface and idle routine (by
// default the client's: plain sockets, watched) and applies the options.  On
// failure returns false with a message and the exit status of its kind (a
// bad command line, unreadable credentials, a failing library).
bool configureLibrary(const ClientOptions &options, std::string *error, ExitStatus *failure,
                      const SocketInterface *lower = nullptr, IdleCallback idle = nullptr);

// True when the toolkit's receive returns without plaintext instead of
// waiting for it (VARNEX_START_READ_RETURNS, which configureLibrary asks for).
bool receiveReturnsEarly();

// Sets the library's gateway and expected certificate name for one failover
// choice (failover.h); false with a message when the name cannot be checked.
bool applyPeerChoice(const ClientOptions &choice, std::string *error);

// Resolves the destination through the upper interface and connects, making
// a new connection when the gateway wants credentials on one, and moving to
// the next failover choice when the TCP connect fails.  Returns 0 or the
// library's code; chosen, when given, gets the choice tried last.
int32_t openConnection(const ClientOptions &options, Connection *connection,
                       ClientOptions *chosen = nullptr);
