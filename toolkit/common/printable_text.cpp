#include "printable_text.h"

namespace {

// The least code point each sequence length may carry: a longer sequence
// for a smaller value is overlong.
constexpr uint32_t LEAST_FOR_LENGTH[5] = {0, 0, 0x80, 0x800, 0x10000};

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The sequence length a first byte announces, or 0 for a byte that starts none.
size_t announcedLength(unsigned char byte) {
    if (byte < 0x80) return 1;
    if ((byte & 0xE0) == 0xC0) return 2;
    if ((byte & 0xF0) == 0xE0) return 3;
    if ((byte & 0xF8) == 0xF0) return 4;
    return 0;
}

bool shownAsItself(uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;  // C0, DEL, C1
    if (c == 0x200E || c == 0x200F) return false;             // direction marks
    if (c >= 0x202A && c <= 0x202E) return false;             // embeddings, overrides
    if (c >= 0x2066 && c <= 0x2069) return false;             // isolates
    return true;
}

TextUnit strayByte(unsigned char byte) { return TextUnit{1, byte, false, false}; }

}  // namespace

TextUnit nextTextUnit(const unsigned char *data, size_t length) {
    size_t needed = announcedLength(data[0]);
    if (needed == 0 || needed > length) return strayByte(data[0]);
    uint32_t c = needed == 1 ? data[0] : data[0] & (0x7F >> needed);
    for (size_t k = 1; k < needed; k++) {
        if (!continuation(data[k])) return strayByte(data[0]);
        c = (c << 6) | (data[k] & 0x3F);
    }
    if (c < LEAST_FOR_LENGTH[needed] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return strayByte(data[0]);
    return TextUnit{needed, c, true, shownAsItself(c)};
}

void printableCopy(const unsigned char *data, size_t length, char *text, size_t size) {
    if (size == 0) return;
    size_t read = 0, written = 0;
    while (read < length) {
        TextUnit unit = nextTextUnit(data + read, length - read);
        size_t out = unit.printable ? unit.length : 1;
        if (written + out > size - 1) break;
        for (size_t k = 0; k < out; k++) text[written + k] = unit.printable ? (char)data[read + k] : '?';
        written += out;
        read += unit.length;
    }
    text[written] = 0;
}
