#include "printable_text.h"

// The start of a UTF-8 sequence, or a byte of its own.
static bool startsCharacter(unsigned char byte) { return (byte & 0xC0) != 0x80; }

void printableCopy(const unsigned char *data, size_t length, char *text, size_t size) {
    if (size == 0) return;
    size_t kept = length < size - 1 ? length : size - 1;
    // Cut before a character whose bytes would not all fit.
    if (kept < length)
        while (kept > 0 && !startsCharacter(data[kept])) kept--;
    for (size_t i = 0; i < kept; i++)
        text[i] = data[i] < 0x20 || data[i] == 0x7f ? '?' : (char)data[i];
    text[kept] = 0;
}
