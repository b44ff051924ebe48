// brenvale-connect --listen: a forwarder from plain TCP to TLS.  Each
// connection accepted on the listening port gets a TLS connection of its own
// to the destination, made through the library as the client's options say,
// and the bytes are copied both ways until both sides have ended.
#pragma once

#include <stdint.h>

#include <string>

#include "client_options.h"

// Runs until SIGINT or SIGTERM; the exit status (0, or 1 when it could not
// start, 2 for a bad command line).
int runForwarder(const ClientOptions &options);

// What one connection was, told when it begins (code and counts still 0)
// and again when it ends.
struct ConnectionRecord {
    uint64_t number = 0;     // in the order accepted by this process
    std::string client;      // the plain client's address:port
    bool refused = false;    // turned away at --max-connections, never connected
    int32_t code = 0;        // 0: ended whole; else the library's code, or -1 for a local failure
    std::string failure;     // the failure's own line, without the program's name
    std::string protocol;    // "" before the handshake or when the toolkit does not say
    std::string cipher;
    int32_t resumed = -1;    // 1, 0, or -1 when the toolkit does not say
    uint64_t bytesUp = 0;    // client to destination
    uint64_t bytesDown = 0;
    int64_t handshakeMs = -1;  // the TCP connect and handshake; -1 when it did not complete
    int64_t durationMs = 0;
};

// A service's worker: the forwarder's loop over a listener it was handed.
// SIGTERM or SIGINT stops accepting at once (the listener is closed) and the
// loop goes on until every open connection has ended.
struct ForwarderWorker {
    int listener;  // listening, non-blocking; closed by the worker
    void (*began)(const ConnectionRecord &record);  // may be null
    void (*ended)(const ConnectionRecord &record);
    // May be null: whether the service's connections, over all its workers,
    // are at --max-connections already.
    bool (*full)() = nullptr;
    // Other workers accept on the same listener: each takes one connection
    // per wake and then waits behind them, so connections spread.
    bool shared = false;
};

// The exit status: 0 once drained, 1 when the library could not start.
int runForwarderWorker(const ClientOptions &options, const ForwarderWorker &worker);
