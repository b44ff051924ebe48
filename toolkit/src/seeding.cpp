// The library's seed bytes: extra input for the engine's generator, never a
// replacement for its own entropy.
#include <openssl/rand.h>

#include "records.h"

int32_t BV_CALL varnexSeedStatus(int32_t *cell) {
    int seeded = RAND_status();
    if (cell != nullptr) *cell = seeded == 1 ? 1 : 0;
    return seeded == 1 ? TK_OK : VARNEX_RANDOM_NOT_READY;
}

int32_t BV_CALL varnexSeed(ToolkitSession, const uint8_t *bytes, uint32_t length) {
    // Entropy 0: the bytes are mixed in as additional input only.
    if (bytes != nullptr && length > 0) RAND_add(bytes, (int)length, 0.0);
    return TK_OK;
}
