// What -v shows about a connection, on standard error.
#pragma once

#include "client_options.h"
#include "connection.h"

void reportSession(const ClientOptions &options, const Connection &connection);

// Bytes both ways and the time the transfer took.
void reportTransfer(uint64_t sent, uint64_t received, double seconds);
