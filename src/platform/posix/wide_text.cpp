// 8-bit text is UTF-8 here; 16-bit text is UTF-16.
#include "brenvale_posix.h"

namespace {

// Decodes one UTF-8 sequence starting at text[*at], end being one past the
// last byte.  A byte that starts no valid sequence stands for U+FFFD, so no
// input is ever refused.
uint32_t decodeOne(const unsigned char *text, int32_t end, int32_t *at) {
    unsigned char lead = text[*at];
    if (lead < 0x80) {
        *at += 1;
        return lead;
    }
    int32_t extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 && lead < 0xF0 ? 2
                    : lead >= 0xC2 && lead < 0xE0 ? 1 : 0;
    if (extra == 0 || *at + extra >= end) {
        *at += 1;
        return 0xFFFD;
    }
    uint32_t point = lead & (0x3Fu >> extra);
    for (int32_t k = 1; k <= extra; ++k) {
        unsigned char next = text[*at + k];
        if ((next & 0xC0) != 0x80) {
            *at += 1;
            return 0xFFFD;
        }
        point = (point << 6) | (next & 0x3Fu);
    }
    *at += extra + 1;
    bool overlong = (extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000);
    bool surrogate = point >= 0xD800 && point < 0xE000;
    return overlong || surrogate || point > 0x10FFFF ? 0xFFFD : point;
}

}  // namespace

int32_t posixMultiByteToWide(const char *text, int32_t length, uint16_t *out, int32_t capacity) {
    if (text == nullptr) return 0;
    const unsigned char *bytes = (const unsigned char *)text;
    int32_t end = length;
    if (length < 0) {
        end = 0;
        while (bytes[end] != 0) ++end;
        end += 1;  // the terminator is converted too
    }
    int32_t at = 0;
    int32_t written = 0;
    while (at < end) {
        uint32_t point = decodeOne(bytes, end, &at);
        int32_t units = point >= 0x10000 ? 2 : 1;
        if (capacity > 0) {
            if (written + units > capacity) return 0;  // too small: fails like the platform
            if (units == 2) {
                point -= 0x10000;
                out[written] = (uint16_t)(0xD800 + (point >> 10));
                out[written + 1] = (uint16_t)(0xDC00 + (point & 0x3FF));
            } else {
                out[written] = (uint16_t)point;
            }
        }
        written += units;
    }
    return written;
}

uint32_t posixWideLength(const uint16_t *text) {
    uint32_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

int32_t posixWideToInteger(const uint16_t *text) {
    uint32_t at = 0;
    while (text[at] == ' ' || text[at] == '\t') ++at;
    bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') ++at;
    uint32_t value = 0;
    for (; text[at] >= '0' && text[at] <= '9'; ++at) value = value * 10u + (text[at] - '0');
    return negative ? (int32_t)(0u - value) : (int32_t)value;
}
