// The engine's hashes and random bytes for answering Digest challenges.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "records.h"

// The caller's digest buffer must hold 32 bytes for SHA-256 or 16 for MD5; another algorithm
// leaves md null and returns false.
static bool digestHash(uint8_t algorithm, const uint8_t *data, size_t length, uint8_t *digest) {
    const EVP_MD *md = nullptr;
    if (algorithm == DIGEST_SHA256) md = EVP_sha256();
    if (algorithm == DIGEST_MD5) md = EVP_md5();
    unsigned int size = 0;
    return md != nullptr && EVP_Digest(data, length, digest, &size, md, nullptr) == 1;
}

static bool digestRandom(uint8_t *bytes, size_t length) {
    // RAND_bytes reports failure as 0 or -1, so only 1 counts.
    return RAND_bytes(bytes, (int)length) == 1;
}

const DigestEngine OPENSSL_DIGEST_ENGINE = {digestHash, digestRandom};
