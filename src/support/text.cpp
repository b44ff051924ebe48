// Plain 8-bit text routines.  Only the ASCII letters A to Z fold, whatever
// the platform's locale.
#include "support/text.h"

int32_t toLowerAscii(int32_t character) {
    int32_t c = (int8_t)(uint8_t)character;
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

namespace {
// Read as unsigned, unlike in toLowerAscii: byte 0xC4 is 196 here, not -60, and so sorts after
// ASCII.
int32_t foldByte(const char *at) {
    int32_t c = (uint8_t)*at;
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}
}  // namespace

int32_t compareNoCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        int32_t left = foldByte(a);
        int32_t right = foldByte(b);
        // If only one text ends, its 0 differs from the other byte: "ab" against "abc" gives 0 -
        // 99 = -99.
        if (left == 0 || left != right) return left - right;
    }
}

char *copyText(char *destination, const char *source) {
    char *at = destination;
    // Copies the terminator too, so destination needs textLength(source) + 1 bytes.
    while ((*at++ = *source++) != 0) {
    }
    return destination;
}

bool sameText(const char *a, const char *b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    // Equal only if both stopped at their terminators; a mere prefix leaves 0 against a character.
    return *a == *b;
}

uint32_t textLength(const char *text) {
    uint32_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

void wipeSecret(void *buffer, uint32_t length) {
    volatile uint8_t *at = (volatile uint8_t *)buffer;
    while (length-- > 0) *at++ = 0;
}
