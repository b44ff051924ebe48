// What the lower interface did while the library connected: the names it
// looked up and the TCP connection it opened, kept so that a failure can name
// the step that failed, and told as they happen under -v.
#pragma once

#include <stdint.h>

#include <string>

#include "brenvale.h"
#include "client_options.h"

struct ConnectSteps {
    std::string lookedUp;       // the last name looked up, or empty
    int32_t lookupError = 0;    // that lookup's Winsock error, 0 when it found an address
    std::string peer;           // "address:port" of the last TCP connect, or empty
    int32_t connectError = 0;   // its Winsock error, 0 when it was made
    bool connected = false;     // the TCP connection is up: the TLS steps came next
};

// Starts a new record for the connection options describe; -v tells the steps.
void beginConnectSteps(const ClientOptions &options);

// Called by the watched lower interface.
void noteLookup(const char *name, const HostEntry *entry, int32_t error);
void noteConnectStart(const SocketAddressIn *address);
void noteConnectEnd(int32_t error);

const ConnectSteps &connectSteps();

// What the TCP connection goes to, in words: the relay gateway NAME, the
// gateway on HOST, or HOST.
std::string peerRole(const ClientOptions &options);
