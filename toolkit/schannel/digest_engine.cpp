// The platform's hashes and random bytes for answering Digest challenges
// (CNG: bcrypt.dll).
#include "records.h"

#include <bcrypt.h>

#include "digest_challenge.h"

// Supplies hashing and random bytes to the Digest code through a table of two functions. Each hash
// opens its own provider, takes the data in one piece and closes its handles on success and
// failure alike, so calls share no state. An unknown algorithm returns false before anything is
// opened.
static bool digestHash(uint8_t algorithm, const uint8_t *data, size_t length, uint8_t *digest) {
    const wchar_t *name = algorithm == DIGEST_SHA256 ? BCRYPT_SHA256_ALGORITHM
                          : algorithm == DIGEST_MD5  ? BCRYPT_MD5_ALGORITHM
                                                     : nullptr;
    if (name == nullptr) return false;
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (BCryptOpenAlgorithmProvider(&provider, name, nullptr, 0) != 0) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // BCryptFinishHash wants the exact digest length, so the caller's buffer needs 32 bytes for
    // SHA-256 and 16 for MD5.
    ULONG size = algorithm == DIGEST_SHA256 ? 32 : 16;
    bool done = BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
                BCryptHashData(hash, (PUCHAR)data, (ULONG)length, 0) == 0 &&
                BCryptFinishHash(hash, digest, size, 0) == 0;
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(provider, 0);
    return done;
}

static bool digestRandom(uint8_t *bytes, size_t length) {
    return BCryptGenRandom(nullptr, bytes, (ULONG)length, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

const DigestEngine PLATFORM_DIGEST_ENGINE = {digestHash, digestRandom};
