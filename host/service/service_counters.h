// The service's counters, in memory the parent maps before it forks, so
// every worker adds to its own slot and the parent sums them for the
// metrics page.  A slot stays with its service: a worker started again
// takes its predecessor's, and the totals go on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

constexpr size_t WORKER_SLOTS = 512;
constexpr size_t SERVICE_NAME_BYTES = 64;

// The handshake histogram's upper bounds, in milliseconds.
constexpr int HANDSHAKE_BUCKETS = 10;
constexpr uint32_t HANDSHAKE_BOUNDS_MS[HANDSHAKE_BUCKETS] = {5,   10,  25,   50,   100,
                                                             250, 500, 1000, 2500, 5000};

enum ConnectionResult { RESULT_OK, RESULT_FAILED, RESULT_REFUSED, RESULT_KINDS };
extern const char *const CONNECTION_RESULT_NAMES[RESULT_KINDS];

enum ReloadResult { RELOAD_OK, RELOAD_FAILED, RELOAD_KINDS };

struct WorkerCounters {
    char service[SERVICE_NAME_BYTES];  // "" while the slot was never taken
    uint64_t taken;                    // 1 while a worker process has it
    uint64_t connections[RESULT_KINDS];
    uint64_t active;
    uint64_t bytesUp;
    uint64_t bytesDown;
    uint64_t handshakes[HANDSHAKE_BUCKETS];  // each counts those within its bound only
    uint64_t handshakeCount;
    uint64_t handshakeMsSum;
    uint64_t resumed;
};

struct ServiceCounters {
    uint64_t reloads[RELOAD_KINDS];
    WorkerCounters slots[WORKER_SLOTS];
};

// Shared with every process forked after it; null when it cannot be mapped.
ServiceCounters *mapServiceCounters();

// A slot for a new worker of service: a free one it had before, or a fresh
// one; null when all are taken.
WorkerCounters *takeWorkerSlot(ServiceCounters *counters, const std::string &service);

// The slot's worker has ended: its open connections are no longer open.
// Returns how many there were (cut, when the worker did not end by itself).
uint64_t releaseWorkerSlot(WorkerCounters *slot);

// The connections open in every worker of service.
uint64_t serviceActive(const ServiceCounters *counters, const std::string &service);

void countAdd(uint64_t *counter, uint64_t amount);
void countSubtract(uint64_t *counter, uint64_t amount);
uint64_t countRead(const uint64_t *counter);
