#include "bench_resumption.h"

#include <chrono>

#include "bench_work.h"

namespace {

using Clock = std::chrono::steady_clock;

typedef BenchConnection (*OpenFn)(void);

// count connections of the given kind; false when one fails, or when
// mustResume and one did not resume.
double connectionsPerSecond(const BenchClient &client, OpenFn open, bool mustResume,
                            uint32_t count) {
    Clock::time_point start = Clock::now();
    for (uint32_t made = 0; made < count; ++made) {
        BenchConnection connection = open();
        if (connection == nullptr) return -1;
        bool ok = (!mustResume || client.resumed(connection)) && pingOnce(client, connection);
        client.close(connection);
        if (!ok) return -1;
    }
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

double measureResumedHandshakes(const BenchClient &client, uint32_t count) {
    // An untimed first connection leaves the first ticket.
    if (connectionsPerSecond(client, client.openResuming, false, 1) < 0) return -1;
    return connectionsPerSecond(client, client.openResuming, true, count);
}

double measureFullHandshakesWithEcho(const BenchClient &client, uint32_t count) {
    return connectionsPerSecond(client, client.open, false, count);
}
