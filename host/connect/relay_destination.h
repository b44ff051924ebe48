// The destination's address for the upper connect, as the upper lookup makes
// it.  Through a relay gateway the gateway resolves the destination, so its
// name must reach the gateway, not an address; but the upper lookup answers the
// local host's own names ("localhost", this machine's name) with their real
// addresses, which would ask the gateway for "127.0.0.1", or fail here for a
// name that only the gateway's resolver knows.
#pragma once

#include <stdint.h>

#include "brenvale.h"
#include "client_options.h"

// The address to connect to for options.host, in network order, into
// address; 0, or the library's code when the name gives none.
int32_t destinationAddress(const ClientOptions &options, const SocketInterface &tls,
                           uint8_t address[4]);
