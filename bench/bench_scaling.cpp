#include "bench_scaling.h"

#include <algorithm>
#include <chrono>

#include "bench_protocol.h"
#include "bench_work.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t REQUEST_BYTES = 64;

// Requests answered per second, and the client's CPU time per request: each
// window sends REQUESTS_IN_FLIGHT requests (one send each), then reads all
// their answers.  False on failure.
bool requestRate(const BenchClient &client, BenchConnection connection, uint32_t requests,
                 ScalingFigures &figure) {
    uint32_t windows = std::max<uint32_t>(1, requests / REQUESTS_IN_FLIGHT);
    uint32_t total = windows * REQUESTS_IN_FLIGHT;
    BenchRequest echo{COMMAND_ECHO, REQUEST_BYTES, total};
    if (!client.sendAll(connection, &echo, sizeof echo)) return false;
    unsigned char request[REQUEST_BYTES] = {3};
    unsigned char answers[REQUEST_BYTES * REQUESTS_IN_FLIGHT];
    Clock::time_point start = Clock::now();
    double cpuStart = threadCpuSeconds();
    for (uint32_t window = 0; window < windows; ++window) {
        for (uint32_t k = 0; k < REQUESTS_IN_FLIGHT; ++k)
            if (!client.sendAll(connection, request, sizeof request)) return false;
        if (!receiveExactly(client, connection, answers, sizeof answers)) return false;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figure.requestsPerSecond = total / seconds;
    figure.cpuMicrosPerRequest = (threadCpuSeconds() - cpuStart) * 1e6 / total;
    return true;
}

// Every figure on the measured connection; false on failure.
bool measureOnce(const BenchClient &client, BenchConnection measured, uint32_t rounds,
                 ScalingFigures &figure) {
    figure.roundTripMicros = roundTripOn(client, measured, rounds);
    return figure.roundTripMicros >= 0 && requestRate(client, measured, rounds, figure);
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
