// The two clients under comparison behind one table, so every measurement
// runs the very same code for both: brenvale's whole stack, and OpenSSL used
// directly on a blocking socket.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct BenchTarget {
    uint16_t port;               // the server's, on 127.0.0.1
    std::string authorityFile;   // PEM of the authority that signed it
    uint16_t ticketPort;         // the same server, handing out a TLS 1.3 session ticket
};

// A connection is whatever the client needs to know it by.
typedef void *BenchConnection;

struct BenchClient {
    const char *name;
    // Once per run, before the first connection.
    bool (*prepare)(const BenchTarget &target);
    // Connects and completes the handshake (certificate and name checked);
    // null on failure.
    BenchConnection (*open)(void);
    // Sends every byte; false on failure.
    bool (*sendAll)(BenchConnection connection, const void *data, size_t length);
    // Receives at least one byte, at most capacity; 0 at the end of the
    // stream or on failure.
    size_t (*receiveSome)(BenchConnection connection, void *buffer, size_t capacity);
    // Sends the close alert, waits for the peer's end and closes.
    void (*close)(BenchConnection connection);
    // What went wrong last, for the report.
    std::string (*lastFailure)(void);
    // Connects to the ticket server, offering the session the last
    // connection to it left (none the first time).
    BenchConnection (*openResuming)(void);
    // Whether the connection's handshake resumed a session.
    bool (*resumed)(BenchConnection connection);
};

const BenchClient &opensslClient();
// The same, but closing the socket right after its close alert, as a client
// that does not wait for the peer's end does.
const BenchClient &opensslClosingAtOnceClient();
// OpenSSL with every byte copied once more on its way to or from the
// engine: what the transport callbacks' copy of the plaintext costs.
const BenchClient &opensslCopyingOnceMoreClient();
// OpenSSL on a non-blocking socket, waiting in poll: what brenvale's
// non-blocking lower socket and idle routine cost, for the round trip.
const BenchClient &opensslWaitingInPollClient();
const BenchClient &brenvaleClient();
