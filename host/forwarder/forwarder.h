// brenvale-connect --listen: a forwarder from plain TCP to TLS.  Each
// connection accepted on the listening port gets a TLS connection of its own
// to the destination, made through the library as the client's options say,
// and the bytes are copied both ways until both sides have ended.
#pragma once

#include "client_options.h"

// Runs until SIGINT or SIGTERM; the exit status (0, or 1 when it could not
// start, 2 for a bad command line).
int runForwarder(const ClientOptions &options);
