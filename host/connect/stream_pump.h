// Standard input to the secure connection, the connection to standard output.
#pragma once

#include <stdint.h>

#include <string>

#include "client_options.h"
#include "connection.h"

struct PumpResult {
    int32_t code = 0;            // nonzero: the connection failed with the library's code
    const char *failedWhile = "receiving from";  // or "sending to": where code came
    std::string reason;          // the toolkit's reason for code, read when it came
    std::string localError;      // nonempty: standard input or output failed
    bool clientEnded = false;    // the client ended the stream (--close-on-eof)
    bool peerSilent = false;     // no answer came within --timeout: nothing to wait for
    bool endWithoutAlert = false;  // the server's TCP stream ended without a close alert
    uint64_t sent = 0;
    uint64_t received = 0;
};

PumpResult pumpStreams(const ClientOptions &options, const Connection &connection);
