// SHA-1 (FIPS 180-1), the pool's hash.
#pragma once

#include <stdint.h>

struct Sha1Context {
    uint32_t h[5];
    uint64_t length;  // bytes hashed so far
    uint8_t block[64];
    uint32_t blockFill;
};

void sha1Start(Sha1Context *context);
void sha1Add(Sha1Context *context, const uint8_t *data, uint32_t length);
void sha1Finish(Sha1Context *context, uint8_t digest[20]);
