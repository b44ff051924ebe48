// Failover: the peers a connection may be made to, in order (the gateways of
// --via GW1,GW2 through a relay, else the destinations of connect = H1:P1,
// H2:P2), and when a failure moves on to the next.  The library holds one
// gateway and one expected certificate name per process, so each choice is
// applied (connection.h) just before its connect.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "client_options.h"

// The options once per choice, the first being options themselves.
std::vector<ClientOptions> failoverChoices(const ClientOptions &options);

// True for a failure before any TLS byte was exchanged: the name of the
// peer not found, or its TCP connect refused, unreachable or timed out.  A
// certificate or any later failure stops there: the next peer would be
// asked to take what the first one refused.
bool failoverMovesOn(int32_t code, bool tcpConnected);

// The choice's peer in words for the log: "gw1.test:8443", "[::1]:443".
std::string choicePeer(const ClientOptions &choice);

// Why the choices cannot share one forwarder, or empty: its connections run
// at once, so every choice must expect the same certificate name.
std::string failoverNameFault(const ClientOptions &options);
