// Standard input to the secure connection, the connection to standard output.
#pragma once

#include <stdint.h>

#include "client_options.h"
#include "connection.h"

struct PumpResult {
    int32_t code = 0;  // 0: the stream ended normally; else the library's code
    uint64_t sent = 0;
    uint64_t received = 0;
};

PumpResult pumpStreams(const ClientOptions &options, const Connection &connection);
