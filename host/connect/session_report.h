// What -v shows about a connection, on standard error.
#pragma once

#include "client_options.h"
#include "connection.h"

// connectSeconds: from the name lookup to the end of the handshake.
void reportSession(const ClientOptions &options, const Connection &connection, double connectSeconds);

// Bytes both ways and the time from the connect to the end of the stream.
void reportTransfer(uint64_t sent, uint64_t received, double seconds);
