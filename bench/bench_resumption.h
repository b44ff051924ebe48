// Handshakes that resume a session against full ones, the same work for both
// clients: connect, handshake, one 64-byte echo (whose read takes in the
// server's new ticket), close alert, close.
#pragma once

#include <stdint.h>

#include "bench_client.h"

// Per second, to the ticket server, each connection resuming the session the
// one before it left; a connection that does not resume fails the figure.
double measureResumedHandshakes(const BenchClient &client, uint32_t count);
// Per second, to the server without tickets: every handshake is a full one.
double measureFullHandshakesWithEcho(const BenchClient &client, uint32_t count);
