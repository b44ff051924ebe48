// One forwarded connection: the plain socket a client connected on, and the
// TLS connection made for it.  Runs as a fiber (forwarder_fiber.h).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "brenvale.h"
#include "client_options.h"
#include "forwarder.h"

// One failover choice (failover.h): its options and its destination as the
// upper interface resolved it.
struct LinkChoice {
    ClientOptions options;
    SocketAddressIn destination;
};

struct LinkSetup {
    SocketInterface tls;          // the library's upper interface
    SocketAddressIn destination;  // HOST:PORT as the upper interface resolved it
    uint32_t idleTimeoutMs;       // --idle-timeout; 0: an idle connection is kept
    const ForwarderWorker *worker;  // a service's, told of each connection; null for --listen
    // With failover, every choice in order, the first one's destination the
    // one above; each is applied just before its connect, as the choices'
    // connections run at once.  Empty without failover.
    std::vector<LinkChoice> choices;
};

struct Link {
    const LinkSetup *setup;
    uint64_t number;         // in the order accepted, for the log
    std::string peer;        // the plain client's address:port
    int plainFd;             // non-blocking
    int *activeCount;        // decremented when the link ends
    int64_t acceptedMs;      // on the monotonic clock
};

// The fiber body: connects, copies until both directions have ended, closes
// both sockets, logs a failure once, tells a service's worker how it went,
// and deletes the link.
void runLink(void *link);
