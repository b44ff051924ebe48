// The measured work, the same for both clients.  Each measurement opens its
// own connection; handshakes are timed only by measureHandshakes.  A failed
// measurement gives a negative figure, with the client's reason kept.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bench_client.h"

// The calling thread's CPU time, user and system, in seconds: the clients
// run on the main thread, the server in a process of its own.
double threadCpuSeconds();

// Receives exactly `length` bytes; false at the end of the stream or on failure.
bool receiveExactly(const BenchClient &client, BenchConnection connection, void *buffer,
                    size_t length);

struct BulkFigures {
    double mebibytesPerSecond;
    double cpuMillisecondsPerMebibyte;   // the client thread's own CPU time, user and system
};
// Moving `total` bytes from client to server in sends of `chunk` bytes; the
// clock stops when the server has read them all.  Negative on failure.
BulkFigures measureUpload(const BenchClient &client, uint32_t chunk, uint64_t total);
// From server to client, the server writing `chunk` bytes at a time and the
// client reading at most `chunk` at a time.
BulkFigures measureDownload(const BenchClient &client, uint32_t chunk, uint64_t total);
// Median microseconds of one 64-byte ping-pong, over `rounds` rounds, on an
// open connection that is ready for a request; negative on failure.
double roundTripOn(const BenchClient &client, BenchConnection connection, uint32_t rounds);
// The same on a connection of its own.
double measureRoundTrip(const BenchClient &client, uint32_t rounds);
// Full handshakes (connect, handshake, close alert, close) per second.
double measureHandshakes(const BenchClient &client, uint32_t count);
// One 64-byte echo on an open connection; false on failure.
bool pingOnce(const BenchClient &client, BenchConnection connection);

struct MemoryFigures {
    double heapBytes;   // growth of the allocator's bytes in use, per connection
    double residentBytes;   // growth of the resident set, per connection
};
// Opens `count` connections, each after one 64-byte ping-pong, and measures
// what they hold while all are open.
MemoryFigures measureMemory(const BenchClient &client, uint32_t count);
