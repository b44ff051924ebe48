// What a benchmark client asks of the loopback server once the handshake is
// done.  Every request is one fixed header; the server then does the work and
// waits for the next header on the same connection.
#pragma once

#include <stdint.h>

enum BenchCommand : uint32_t {
    // The client sends `total` bytes; the server answers one byte once it has
    // read them all, so the client's clock stops when the data has arrived.
    COMMAND_UPLOAD = 1,
    // The server sends `total` bytes in writes of `chunk` bytes.
    COMMAND_DOWNLOAD = 2,
    // `total` rounds: the client sends `chunk` bytes, the server echoes them.
    COMMAND_ECHO = 3,
};

struct BenchRequest {
    uint32_t command;
    uint32_t chunk;
    uint64_t total;
};
static_assert(sizeof(BenchRequest) == 16, "the header travels as 16 bytes");

// The largest chunk a request may name; the server's buffers are this big.
constexpr uint32_t BENCH_MAX_CHUNK = 16384;
// The name in the server's certificate, which both clients check.  It holds a
// dot: the library refuses an expected name without one.
constexpr const char *BENCH_SERVER_NAME = "server.bench.test";
