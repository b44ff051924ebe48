/*
 * Counts settings changes atomically, so threads can compare generations without locking.
 */
#include "peer_checks.h"

#include <atomic>

static std::atomic<uint32_t> generation{0};

uint32_t peerChecksGeneration() { return generation.load(); }

void peerChecksChanged() { generation.fetch_add(1); }
