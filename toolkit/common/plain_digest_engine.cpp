// MD5 (RFC 1321) and SHA-256 (FIPS 180-4) over one buffer, and random bytes
// from the platform's source through std::random_device.
#include "plain_digest_engine.h"

#include <string.h>

#include <random>

namespace {

// For both rotations bits must be 1 to 31, because 0 would shift a 32-bit value by 32, which is
// undefined.
uint32_t rotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }
uint32_t rotateRight(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

// The message padded to whole 64-byte blocks with its bit length, little-
// or big-endian as the hash wants; each block handed to compress.
template <typename Compress>
void padAndCompress(const uint8_t *data, size_t length, bool bigEndianLength, Compress compress) {
    // Whole blocks are hashed where they lie; only the remainder is copied, so no second buffer of
    // the message's size is needed.
    size_t whole = length / 64;
    for (size_t k = 0; k < whole; ++k) compress(data + 64 * k);
    // Already zero, so the filler between the 0x80 mark and the length needs no step of its own.
    // Two blocks are the most the padding can take.
    uint8_t tail[128] = {};
    size_t rest = length - 64 * whole;
    if (rest > 0) memcpy(tail, data + 64 * whole, rest);  // data may be null when empty
    tail[rest] = 0x80;
    // The mark and the 8 length bytes must fit behind the rest: 55 bytes make 64 and stay in one
    // block, 56 make 65 and need a second.
    size_t tailLength = rest + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = (uint64_t)length * 8;
    for (int k = 0; k < 8; ++k) {
        uint8_t byte = (uint8_t)(bits >> (8 * k));
        // k counts from the lowest byte. A 3-byte message has 24 bits, so 0x18 lands in tail[56]
        // for MD5 and in tail[63] for SHA-256.
        tail[bigEndianLength ? tailLength - 1 - k : tailLength - 8 + k] = byte;
    }
    for (size_t offset = 0; offset < tailLength; offset += 64) compress(tail + offset);
}

// Writes 16 bytes to digest. The lambda holds state by reference, so each block continues from the
// result of the one before.
void md5(const uint8_t *data, size_t length, uint8_t *digest) {
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static const int SHIFT[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    padAndCompress(data, length, false, [&state](const uint8_t *block) {
        uint32_t m[16];
        // Words are put together from single bytes, lowest first, so neither the host's byte order
        // nor the alignment of data matters.
        for (int k = 0; k < 16; ++k)
            m[k] = (uint32_t)block[4 * k] | (uint32_t)block[4 * k + 1] << 8 |
                   (uint32_t)block[4 * k + 2] << 16 | (uint32_t)block[4 * k + 3] << 24;
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            // Each group of 16 steps has its own mixing function and its own order of reading the
            // words: step 16 starts at m[1], as (5 * 16 + 1) % 16 is 1.
            if (i < 16) f = (b & c) | (~b & d), g = i;
            else if (i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
            else if (i < 48) f = b ^ c ^ d, g = (3 * i + 5) % 16;
            else f = c ^ (b | ~d), g = (7 * i) % 16;
            // The order of these assignments matters: d is saved before c overwrites it, and a is
            // replaced last because the new b is still computed from it.
            uint32_t next = d;
            d = c;
            c = b;
            b = b + rotateLeft(a + f + K[i] + m[g], SHIFT[i]);
            a = next;
        }
        // The steps worked on copies because their result is added to the state the block started
        // from, not put in its place.
        state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    });
    for (int k = 0; k < 16; ++k) digest[k] = (uint8_t)(state[k / 4] >> (8 * (k % 4)));
}

// Writes 32 bytes to digest. It walks the blocks as md5 does, but the words, the message length
// and the digest are all big-endian.
void sha256(const uint8_t *data, size_t length, uint8_t *digest) {
    static const uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    padAndCompress(data, length, true, [&state](const uint8_t *block) {
        uint32_t w[64];
        for (int k = 0; k < 16; ++k)
            w[k] = (uint32_t)block[4 * k] << 24 | (uint32_t)block[4 * k + 1] << 16 |
                   (uint32_t)block[4 * k + 2] << 8 | (uint32_t)block[4 * k + 3];
        // Stretches the block's 16 words to 64. Each new word is built from words 2, 7, 15 and 16
        // places back, so they must be filled in ascending order.
        for (int k = 16; k < 64; ++k) {
            uint32_t s0 = rotateRight(w[k - 15], 7) ^ rotateRight(w[k - 15], 18) ^ (w[k - 15] >> 3);
            uint32_t s1 = rotateRight(w[k - 2], 17) ^ rotateRight(w[k - 2], 19) ^ (w[k - 2] >> 10);
            w[k] = w[k - 16] + s0 + w[k - 7] + s1;
        }
        uint32_t v[8];
        // v[0] to v[7] are the working variables a to h of the standard.
        memcpy(v, state, sizeof v);
        for (int k = 0; k < 64; ++k) {
            uint32_t s1 = rotateRight(v[4], 6) ^ rotateRight(v[4], 11) ^ rotateRight(v[4], 25);
            uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            uint32_t t1 = v[7] + s1 + choice + K[k] + w[k];
            uint32_t s0 = rotateRight(v[0], 2) ^ rotateRight(v[0], 13) ^ rotateRight(v[0], 22);
            uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // Shifting by one place turns a to g into b to h, so v[4] now holds the old d, which
            // t1 is added to. t1, s0 and majority must be computed before this, from the unshifted
            // places. The ranges overlap, hence memmove.
            memmove(v + 1, v, 7 * sizeof v[0]);
            v[4] += t1;
            v[0] = t1 + s0 + majority;
        }
        for (int k = 0; k < 8; ++k) state[k] += v[k];
    });
    // The shift runs 24, 16, 8, 0 within each word, giving the highest byte first.
    for (int k = 0; k < 32; ++k) digest[k] = (uint8_t)(state[k / 4] >> (24 - 8 * (k % 4)));
}

// digest must have room for the chosen hash, 16 or 32 bytes. For any other algorithm it is left
// untouched and the result is false.
bool plainHash(uint8_t algorithm, const uint8_t *data, size_t length, uint8_t *digest) {
    if (algorithm == DIGEST_MD5) md5(data, length, digest);
    else if (algorithm == DIGEST_SHA256) sha256(data, length, digest);
    else return false;
    return true;
}

bool plainRandom(uint8_t *bytes, size_t length) {
    std::random_device source;
    // Each draw yields an unsigned int of which only the low byte is kept, so length bytes take
    // length draws.
    for (size_t k = 0; k < length; ++k) bytes[k] = (uint8_t)source();
    return true;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage, which a const at
// namespace scope would otherwise lack.
const DigestEngine PLAIN_DIGEST_ENGINE = {plainHash, plainRandom};
