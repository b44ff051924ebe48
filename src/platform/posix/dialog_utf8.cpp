// UTF-16 to UTF-8 for the dialog stand-in's terminal.
#include "platform/posix/dialog_utf8.h"

namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// The code point at *index, advancing past it.
uint32_t nextPoint(const DialogText &text, uint32_t *index) {
    // The index moves by at least one on every call, which is what ends the loop in
    // dialogTextToUtf8.
    uint32_t unit = posixDialogTextUnit(text, (*index)++);
    if (isHighSurrogate(unit)) {
        uint32_t low = posixDialogTextUnit(text, *index);
        if (*index < text.length && isLowSurrogate(low)) {
            ++*index;
            // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        // The unit after an unpaired high half is not consumed; the next call decodes it on its
        // own.
        return REPLACEMENT;
    }
    return isLowSurrogate(unit) ? REPLACEMENT : unit;
}

// The caller provides four bytes, and no zero is added. For example, 0xE9 becomes C3 A9 and 0x20AC
// becomes E2 82 AC.
uint32_t encode(uint32_t point, char *bytes) {
    if (point < 0x80) {
        bytes[0] = (char)point;
        return 1;
    }
    if (point < 0x800) {
        bytes[0] = (char)(0xC0 | (point >> 6));
        bytes[1] = (char)(0x80 | (point & 0x3F));
        return 2;
    }
    if (point < 0x10000) {
        bytes[0] = (char)(0xE0 | (point >> 12));
        bytes[1] = (char)(0x80 | ((point >> 6) & 0x3F));
        bytes[2] = (char)(0x80 | (point & 0x3F));
        return 3;
    }
    bytes[0] = (char)(0xF0 | (point >> 18));
    bytes[1] = (char)(0x80 | ((point >> 12) & 0x3F));
    bytes[2] = (char)(0x80 | ((point >> 6) & 0x3F));
    bytes[3] = (char)(0x80 | (point & 0x3F));
    return 4;
}

}  // namespace

uint32_t dialogTextToUtf8(const DialogText &text, char *output, uint32_t capacity) {
    uint32_t written = 0;
    uint32_t index = 0;
    while (index < text.length) {
        char bytes[4];
        uint32_t count = encode(nextPoint(text, &index), bytes);
        if (capacity > 0) {
            // The extra 1 is room for the zero. With capacity 4, "ab" followed by a three-byte
            // character stops at 2, because 2 + 3 + 1 exceeds 4.
            if (written + count + 1 > capacity) break;
            for (uint32_t k = 0; k < count; ++k) output[written + k] = bytes[k];
        }
        written += count;
    }
    if (capacity > 0) output[written] = 0;
    return written;
}

uint32_t utf8CutLength(const char *text, uint32_t length, uint32_t limit) {
    if (length <= limit) return length;
    // The byte at limit exists because length is larger. For 61 E2 82 AC and limit 3, the cut
    // moves from 3 back to 1.
    uint32_t cut = limit;
    // Step back over continuation bytes to the start of the character that does not fit.
    while (cut > 0 && ((uint8_t)text[cut] & 0xC0) == 0x80) --cut;
    return cut;
}
