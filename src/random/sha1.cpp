// SHA-1 as published in FIPS 180-1: 64-byte blocks, big-endian words, the
// standard padding and a 64-bit message length in bits.
#include "random/sha1.h"

namespace {

constexpr uint32_t SHA1_BLOCK_SIZE = 64;
constexpr uint32_t SHA1_LENGTH_OFFSET = 56;  // where the bit length starts in the last block

// bits must be 1 to 31, since 0 would shift right by 32, which is undefined; the calls here pass
// 1, 5 and 30.
uint32_t rotateLeft(uint32_t value, uint32_t bits) { return (value << bits) | (value >> (32 - bits)); }

// The casts come before the shifts, as a byte promoted to int could overflow in the top bits.
uint32_t readBigEndian32(const uint8_t *at) {
    return ((uint32_t)at[0] << 24) | ((uint32_t)at[1] << 16) | ((uint32_t)at[2] << 8) | at[3];
}

// The round function and constant of round t.
uint32_t roundMix(uint32_t t, uint32_t b, uint32_t c, uint32_t d, uint32_t *constant) {
    if (t < 20) {
        *constant = 0x5A827999;
        return (b & c) | (~b & d);
    }
    if (t < 40) {
        *constant = 0x6ED9EBA1;
        return b ^ c ^ d;
    }
    if (t < 60) {
        *constant = 0x8F1BBCDC;
        return (b & c) | (b & d) | (c & d);
    }
    *constant = 0xCA62C1D6;
    return b ^ c ^ d;
}

void compressBlock(uint32_t h[5], const uint8_t block[SHA1_BLOCK_SIZE]) {
    uint32_t w[80];
    for (uint32_t t = 0; t < 16; ++t) w[t] = readBigEndian32(block + 4 * t);
    // Needs ascending t, as later words build on earlier ones: w[16] mixes w[13], w[8], w[2] and
    // w[0].
    for (uint32_t t = 16; t < 80; ++t) w[t] = rotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (uint32_t t = 0; t < 80; ++t) {
        uint32_t constant = 0;
        uint32_t mixed = roundMix(t, b, c, d, &constant);
        uint32_t next = rotateLeft(a, 5) + mixed + e + w[t] + constant;
        e = d;
        d = c;
        c = rotateLeft(b, 30);
        b = a;
        a = next;
    }
    // Adding to the old state, not replacing it, chains this block to the ones before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

void sha1Start(Sha1Context *context) {
    context->h[0] = 0x67452301;
    context->h[1] = 0xEFCDAB89;
    context->h[2] = 0x98BADCFE;
    context->h[3] = 0x10325476;
    context->h[4] = 0xC3D2E1F0;
    context->length = 0;
    context->blockFill = 0;
}

void sha1Add(Sha1Context *context, const uint8_t *data, uint32_t length) {
    context->length += length;
    for (uint32_t k = 0; k < length; ++k) {
        // blockFill is below 64 here, because a full block is compressed and the count reset at
        // once.
        context->block[context->blockFill++] = data[k];
        if (context->blockFill == SHA1_BLOCK_SIZE) {
            compressBlock(context->h, context->block);
            context->blockFill = 0;
        }
    }
}

void sha1Finish(Sha1Context *context, uint8_t digest[20]) {
    // Taken before the padding, which sha1Add counts into length as well.
    uint64_t bitLength = context->length * 8;
    const uint8_t marker = 0x80;
    const uint8_t zero = 0;
    // Marker and zeros run to offset 56, through a further block if needed: 3 message bytes take
    // 52 zeros, 60 take 3 and then 56.
    sha1Add(context, &marker, 1);
    while (context->blockFill != SHA1_LENGTH_OFFSET) sha1Add(context, &zero, 1);
    uint8_t lengthBytes[8];
    for (uint32_t k = 0; k < 8; ++k) lengthBytes[k] = (uint8_t)(bitLength >> (56 - 8 * k));
    // Fills bytes 56 to 63, so sha1Add compresses the last block and h is final before the digest
    // is read.
    sha1Add(context, lengthBytes, 8);
    for (uint32_t k = 0; k < 20; ++k) digest[k] = (uint8_t)(context->h[k / 4] >> (24 - 8 * (k % 4)));
}
