#include "bench_scaling.h"

#include <algorithm>
#include <chrono>

#include "bench_protocol.h"
#include "bench_work.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t REQUEST_BYTES = 64;

// Requests answered per second: each window sends REQUESTS_IN_FLIGHT
// requests (one send each), then reads all their answers.  Negative on failure.
double requestRate(const BenchClient &client, BenchConnection connection, uint32_t requests) {
    uint32_t windows = std::max<uint32_t>(1, requests / REQUESTS_IN_FLIGHT);
    BenchRequest echo{COMMAND_ECHO, REQUEST_BYTES, (uint64_t)windows * REQUESTS_IN_FLIGHT};
    if (!client.sendAll(connection, &echo, sizeof echo)) return -1;
    unsigned char request[REQUEST_BYTES] = {3};
    unsigned char answers[REQUEST_BYTES * REQUESTS_IN_FLIGHT];
    Clock::time_point start = Clock::now();
    for (uint32_t window = 0; window < windows; ++window) {
        for (uint32_t k = 0; k < REQUESTS_IN_FLIGHT; ++k)
            if (!client.sendAll(connection, request, sizeof request)) return -1;
        if (!receiveExactly(client, connection, answers, sizeof answers)) return -1;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return windows * REQUESTS_IN_FLIGHT / seconds;
}

// Both figures on the measured connection; false on failure.
bool measureOnce(const BenchClient &client, BenchConnection measured, uint32_t rounds,
                 ScalingFigures &figure) {
    figure.roundTripMicros = roundTripOn(client, measured, rounds);
    if (figure.roundTripMicros < 0) return false;
    figure.requestsPerSecond = requestRate(client, measured, rounds);
    return figure.requestsPerSecond >= 0;
}

}  // namespace

std::vector<ScalingFigures> measureScaling(const BenchClient &client,
                                           const std::vector<uint32_t> &others, uint32_t rounds) {
    std::vector<ScalingFigures> figures;
    // Opened first: in a registry that keeps its newest records in front,
    // this one is behind all the others.
    BenchConnection measured = client.open();
    if (measured == nullptr) return figures;
    std::vector<BenchConnection> idle;
    idle.reserve(others.empty() ? 0 : others.back());
    bool ok = true;
    for (uint32_t level : others) {
        while (ok && idle.size() < level) {
            BenchConnection connection = client.open();
            ok = connection != nullptr;
            if (ok) idle.push_back(connection);
        }
        ScalingFigures figure{};
        ok = ok && measureOnce(client, measured, rounds, figure);
        if (!ok) break;
        figures.push_back(figure);
    }
    for (BenchConnection connection : idle) client.close(connection);
    client.close(measured);
    if (!ok) figures.clear();
    return figures;
}
