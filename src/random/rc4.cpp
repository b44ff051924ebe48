// RC4: the standard key schedule and output generator.  No keystream bytes
// are discarded after keying.
#include "random/rc4.h"

namespace {

// Keying shuffles the permutation and zeroes both indices, and must come before rc4Apply, which
// XORs keystream into the data in place. The state keeps its position between calls, so two calls
// of 8 bytes give the same result as one of 16.
void swapBytes(uint8_t *a, uint8_t *b) {
    uint8_t held = *a;
    *a = *b;
    *b = held;
}

}  // namespace

void rc4Key(Rc4State *rc4, const uint8_t *key, uint32_t keyLength) {
    for (uint32_t k = 0; k < 256; ++k) rc4->permutation[k] = (uint8_t)k;
    uint8_t j = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        // The key repeats over the 256 steps, so keyLength must not be 0; j wraps modulo 256.
        j = (uint8_t)(j + rc4->permutation[k] + key[k % keyLength]);
        swapBytes(&rc4->permutation[k], &rc4->permutation[j]);
    }
    rc4->i = 0;
    rc4->j = 0;
}

void rc4Apply(Rc4State *rc4, uint8_t *data, uint32_t length) {
    uint8_t *s = rc4->permutation;
    for (uint32_t k = 0; k < length; ++k) {
        rc4->i = (uint8_t)(rc4->i + 1);
        rc4->j = (uint8_t)(rc4->j + s[rc4->i]);
        swapBytes(&s[rc4->i], &s[rc4->j]);
        data[k] ^= s[(uint8_t)(s[rc4->i] + s[rc4->j])];
    }
}
