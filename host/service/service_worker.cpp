#include "service_worker.h"

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "forwarder.h"
#include "service_log.h"

namespace {

const ServiceSection *served = nullptr;
const ServiceCounters *everyWorker = nullptr;
WorkerCounters *counted = nullptr;

const char *modeKey(GatewayMode mode) {
    switch (mode) {
        case GatewayMode::Relay: return "relay";
        case GatewayMode::Star: return "star";
        case GatewayMode::Direct: break;
    }
    return "direct";
}

std::string gatewayOf(const ClientOptions &options) {
    uint16_t port = options.gatewayPort != 0 ? options.gatewayPort : 443;
    switch (options.mode) {
        case GatewayMode::Relay: return options.relayHost + ":" + std::to_string(port);
        case GatewayMode::Star: return options.host + ":" + std::to_string(port);
        case GatewayMode::Direct: break;
    }
    return "-";
}

// The keys every line of a connection starts with.
std::string connectionKeys(const ConnectionRecord &record) {
    const ClientOptions &options = served->options;
    return "service=" + logValue(served->name) + " client=" + logValue(record.client) +
           " destination=" + logValue(options.host + ":" + std::to_string(options.port)) +
           " mode=" + modeKey(options.mode) + " gateway=" + logValue(gatewayOf(options));
}

std::string resultKeys(const ConnectionRecord &record) {
    if (record.refused) return "result=refused reason=max-connections";
    if (record.code == 0 && record.failure.empty()) return "result=ok";
    std::string code = record.code > 0 ? std::to_string(record.code) : "error";
    return "result=" + code + " failure=" + logValue(record.failure);
}

void logWrite(const std::string &line) {
    std::string whole = line + "\n";
    // One write, so the parent's pipe never interleaves two workers' lines.
    if (write(STDERR_FILENO, whole.data(), whole.size()) < 0) {
    }
}

void connectionBegan(const ConnectionRecord &record) {
    countAdd(&counted->active, 1);
    if (served->options.verbose)
        logWrite("event=begin " + connectionKeys(record));
}

void countEnd(const ConnectionRecord &record) {
    if (!record.refused) countSubtract(&counted->active, 1);
    ConnectionResult result = record.refused ? RESULT_REFUSED
                              : record.code == 0 && record.failure.empty() ? RESULT_OK
                                                                           : RESULT_FAILED;
    countAdd(&counted->connections[result], 1);
    countAdd(&counted->bytesUp, record.bytesUp);
    countAdd(&counted->bytesDown, record.bytesDown);
    if (record.handshakeMs < 0) return;
    countAdd(&counted->handshakeCount, 1);
    countAdd(&counted->handshakeMsSum, (uint64_t)record.handshakeMs);
    if (record.resumed == 1) countAdd(&counted->resumed, 1);
    for (int bucket = 0; bucket < HANDSHAKE_BUCKETS; ++bucket) {
        if ((uint64_t)record.handshakeMs > HANDSHAKE_BOUNDS_MS[bucket]) continue;
        countAdd(&counted->handshakes[bucket], 1);
        break;
    }
}

void connectionEnded(const ConnectionRecord &record) {
    countEnd(record);
    const char *resumed = record.resumed < 0 ? "unknown" : record.resumed ? "yes" : "no";
    logWrite(connectionKeys(record) + " protocol=" + logValue(record.protocol.empty() ? "-" : record.protocol) +
             " cipher=" + logValue(record.cipher.empty() ? "-" : record.cipher) +
             " resumed=" + resumed + " bytes_up=" + std::to_string(record.bytesUp) +
             " bytes_down=" + std::to_string(record.bytesDown) +
             " duration_ms=" + std::to_string(record.durationMs) + " " + resultKeys(record));
}

// max-connections bounds the section, whatever its number of workers: each
// counts its open connections in shared memory, and the sum is read before
// a connection is taken.  Workers taking one at the same moment may each
// still see room for it, so for that moment the bound can be passed by
// fewer connections than there are workers.
bool sectionFull() {
    return serviceActive(everyWorker, served->name) >= served->options.maxConnections;
}

}  // namespace

void runWorker(const ServiceSection &section, int listener, bool shared,
               const ServiceCounters *all, WorkerCounters *slot) {
    served = &section;
    everyWorker = all;
    counted = slot;
    // Without the section's shared counters (a single process per section)
    // the forwarder's own count of its connections is the section's.
    ForwarderWorker worker{listener, connectionBegan, connectionEnded,
                           all != nullptr ? sectionFull : nullptr, shared};
    _exit(runForwarderWorker(section.options, worker));
}
