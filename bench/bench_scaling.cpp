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

// The mean of the figures measured on the way up and on the way down.
ScalingFigures meanOf(const ScalingFigures &up, const ScalingFigures &down) {
    return {(up.roundTripMicros + down.roundTripMicros) / 2,
            (up.requestsPerSecond + down.requestsPerSecond) / 2,
            (up.cpuMicrosPerRequest + down.cpuMicrosPerRequest) / 2};
}

}  // namespace

std::vector<ScalingFigures> measureScaling(const BenchClient &client,
                                           const std::vector<uint32_t> &others, uint32_t rounds) {
    std::vector<ScalingFigures> up, down;
    // Opened first: in a registry that keeps its newest records in front,
    // this one is behind all the others.
    BenchConnection measured = client.open();
    if (measured == nullptr) return up;
    std::vector<BenchConnection> idle;
    idle.reserve(others.empty() ? 0 : others.back());
    bool ok = true;
    for (size_t i = 0; ok && i < others.size(); ++i) {
        while (ok && idle.size() < others[i]) {
            BenchConnection connection = client.open();
            ok = connection != nullptr;
            if (ok) idle.push_back(connection);
        }
        ScalingFigures figure{};
        ok = ok && measureOnce(client, measured, rounds, figure);
        up.push_back(figure);
    }
    // Down again, the newest closed first: the machine's load drifts over
    // the minutes a run takes, and the mean of the two passes cancels a
    // steady drift instead of crediting it to the connection count.
    for (size_t i = others.size(); ok && i-- > 0;) {
        while (idle.size() > others[i]) {
            client.close(idle.back());
            idle.pop_back();
        }
        ScalingFigures figure{};
        ok = measureOnce(client, measured, rounds, figure);
        down.insert(down.begin(), figure);
    }
    for (BenchConnection connection : idle) client.close(connection);
    client.close(measured);
    std::vector<ScalingFigures> figures;
    for (size_t i = 0; ok && i < others.size(); ++i) figures.push_back(meanOf(up[i], down[i]));
    return figures;
}
