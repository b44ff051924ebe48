// The host's copy of the scrambled password form.  It is written from the
// form itself rather than shared with the library, which keeps the scrambler
// out of the library's exports.
#include "password_scrambler.h"

#ifndef SCRAMBLE_MASK_VALUE
#error "compile with SCRAMBLE_MASK_VALUE=${BRENVALE_SCRAMBLE_MASK}, the library's mask"
#endif

namespace {

constexpr uint8_t MASK = (uint8_t)(SCRAMBLE_MASK_VALUE);
constexpr char FIRST_LETTER = 'A';
constexpr uint32_t LETTERS_MAX = 2u * SCRAMBLER_PASSWORD_MAX;

uint32_t letterValue(char letter) { return (uint32_t)(uint8_t)letter - (uint32_t)FIRST_LETTER; }

}  // namespace

extern "C" int32_t scrambleHostPassword(const uint8_t *password, uint32_t length, char *output,
                                        uint32_t capacity) {
    if (length > SCRAMBLER_PASSWORD_MAX || output == nullptr || capacity < 2 * length + 1)
        return -1;
    uint8_t previous = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // Each byte is chained to the scrambled byte before it (none for the first).
        uint8_t chained = (uint8_t)(password[i] ^ MASK ^ previous);
        output[2 * i] = (char)(FIRST_LETTER + (chained >> 4));
        output[2 * i + 1] = (char)(FIRST_LETTER + (chained & 15));
        previous = chained;
    }
    output[2 * length] = 0;
    return (int32_t)(2 * length);
}

extern "C" int32_t unscrambleHostPassword(const char *scrambled, uint8_t *output,
                                          uint32_t capacity) {
    if (scrambled == nullptr || output == nullptr) return -1;
    uint32_t letters = 0;
    while (scrambled[letters] != 0) {
        if (++letters > LETTERS_MAX + 1) return -1;
    }
    uint32_t length = letters / 2;
    if (capacity < length + 1) return -1;
    uint8_t previous = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t chained =
            (uint8_t)(16u * letterValue(scrambled[2 * i]) + letterValue(scrambled[2 * i + 1]));
        output[i] = (uint8_t)(chained ^ MASK ^ previous);
        previous = chained;
    }
    output[length] = 0;
    return (int32_t)length;
}
