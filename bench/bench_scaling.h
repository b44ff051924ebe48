// How the cost of a call grows with the number of connections a client holds
// open: the round trip and the request rate on one connection, measured again
// each time more idle connections have been added beside it.
#pragma once

#include <stdint.h>

#include <vector>

#include "bench_client.h"

struct ScalingFigures {
    double roundTripMicros;     // median of `rounds` 64-byte ping-pongs
    double requestsPerSecond;   // 64-byte requests answered, REQUESTS_IN_FLIGHT at a time
    double cpuMicrosPerRequest; // the client's CPU time per request, waits left out
};

// 64-byte requests the client sends before it reads their answers.
constexpr uint32_t REQUESTS_IN_FLIGHT = 16;

// Opens the measured connection first, then, for each of `others` (rising),
// adds idle connections (full handshakes to the same server, nothing sent)
// until that many are open beside it, and measures; then closes them again,
// newest first, measuring at each count on the way down.  One entry per
// level, the mean of its two passes; empty on failure, with the client's
// reason kept.
std::vector<ScalingFigures> measureScaling(const BenchClient &client,
                                           const std::vector<uint32_t> &others, uint32_t rounds);
