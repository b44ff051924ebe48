// The library's seed bytes: extra input for the engine's generator, never a
// replacement for its own entropy.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "records.h"

int32_t BV_CALL varnexSeedStatus(int32_t *cell) {
    int seeded = RAND_status();
    if (cell != nullptr) *cell = seeded == 1 ? 1 : 0;
    return seeded == 1 ? TK_OK : VARNEX_RANDOM_NOT_READY;
}

// Mixes the bytes into one generator as additional input of a generate call,
// the way the generator's design takes caller input: its state is updated
// with them, its entropy is left as it is, and no reseed from the operating
// system is forced (RAND_add would reseed the primary generator for every
// session, and with it every generator below it).
static bool mixInto(EVP_RAND_CTX *generator, const uint8_t *bytes, uint32_t length) {
    unsigned char discarded[16];
    bool mixed = generator != nullptr &&
                 EVP_RAND_generate(generator, discarded, sizeof discarded, 0, 0, bytes, length) == 1;
    OPENSSL_cleanse(discarded, sizeof discarded);
    return mixed;
}

int32_t BV_CALL varnexSeed(ToolkitSession, const uint8_t *bytes, uint32_t length) {
    if (bytes == nullptr || length == 0) return TK_OK;
    // The public generator makes the handshake's nonces, the private one its keys.
    bool mixed = mixInto(RAND_get0_public(nullptr), bytes, length) &&
                 mixInto(RAND_get0_private(nullptr), bytes, length);
    // A replaced random method has no such generators: entropy 0 keeps the
    // bytes additional input there too.
    if (!mixed) RAND_add(bytes, (int)length, 0.0);
    return TK_OK;
}
