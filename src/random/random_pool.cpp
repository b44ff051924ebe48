// The random pool: a SHA-1 digest chained with every draw's buffer content
// and, every 500 output bytes, stirred with system entropy and used as the
// key of the RC4 keystream that is the output.
#include "random/random_pool.h"

#include "control/library_state.h"
#include "platform/platform.h"
#include "random/rc4.h"
#include "random/sha1.h"
#include "support/text.h"

namespace {

constexpr uint32_t ENTROPY_CAPACITY = 60;

// System entropy gathered for one reseed draw.
struct EntropyCollector {
    uint32_t fillCount;
    uint8_t data[ENTROPY_CAPACITY];
};

void entropyAdd(EntropyCollector *collector, const uint8_t *bytes, uint32_t n) {
    uint32_t space = ENTROPY_CAPACITY - collector->fillCount;
    uint32_t taken = n < space ? n : space;
    for (uint32_t k = 0; k < taken; ++k) collector->data[collector->fillCount + k] = bytes[k];
    collector->fillCount += taken;
}

void entropyAddValue(EntropyCollector *collector, uint32_t value) {
    uint8_t bytes[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16),
                        (uint8_t)(value >> 24)};
    entropyAdd(collector, bytes, 4);
}

void gatherEntropy(EntropyCollector *collector) {
    entropyAddValue(collector, platform.processId());
    entropyAddValue(collector, platform.threadId());
    entropyAddValue(collector, platform.tickCount());
}

// poolDigest = SHA-1(poolDigest || first || second).
void chainPool(const uint8_t *first, uint32_t firstLength, const uint8_t *second,
               uint32_t secondLength) {
    Sha1Context sha;
    sha1Start(&sha);
    sha1Add(&sha, state.poolDigest, SHA1_DIGEST_SIZE);
    sha1Add(&sha, first, firstLength);
    sha1Add(&sha, second, secondLength);
    sha1Finish(&sha, state.poolDigest);
}

// Stirs in system entropy and the caller's buffer, keys RC4 from the result
// and then hashes the pool once more, so the pool no longer equals the key.
void reseed(const uint8_t *buffer, uint32_t n) {
    EntropyCollector collector = {0, {}};
    gatherEntropy(&collector);
    chainPool(collector.data, collector.fillCount, buffer, n);
    state.poolOutputCount = 0;
    rc4Key(&state.rc4State, state.poolDigest, SHA1_DIGEST_SIZE);
    chainPool(nullptr, 0, nullptr, 0);
}

}  // namespace

void randomDraw(uint8_t *buffer, uint32_t *lengthCell) {
    uint32_t n = *lengthCell;
    if (state.poolOutputCount >= POOL_OUTPUT_LIMIT) {
        reseed(buffer, n);
    } else {
        chainPool(buffer, n, nullptr, 0);
    }
    uint32_t allowance = POOL_OUTPUT_LIMIT - state.poolOutputCount;
    uint32_t m = n < allowance ? n : allowance;
    for (uint32_t k = 0; k < m; ++k) buffer[k] = 0;
    rc4Apply(&state.rc4State, buffer, m);  // zero XOR keystream: the keystream itself
    state.poolOutputCount += m;
    *lengthCell = m;
}

void randomFill(uint8_t *buffer, uint32_t length) {
    uint32_t delivered = 0;
    while (delivered < length) {
        uint32_t cell = length - delivered;
        randomDraw(buffer + delivered, &cell);
        delivered += cell;
    }
}

int32_t seedSession(const ToolkitFunctionTable *table, const ToolkitSession *sessionCell) {
    if (table->seed == nullptr) return 0;
    int32_t statusCell = 0;
    int32_t status = table->seedStatus(&statusCell);
    if (status != 0) return status;
    // Cleared rather than hashed as found: stale stack bytes add nothing the
    // pool relies on, and reading them uninitialised is undefined.
    uint8_t seed[SEED_BYTES] = {};
    randomFill(seed, SEED_BYTES);
    int32_t result = table->seed(*sessionCell, seed, SEED_BYTES);
    wipeSecret(seed, SEED_BYTES);  // the session's seed stays with the toolkit only
    return result;
}
