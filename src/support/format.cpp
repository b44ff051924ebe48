// The library's printf-style formatter.  It writes into the caller's buffer,
// uses no heap and takes every argument as one 32-bit value, except the text
// pointers of s and S.
//
// Choices this formatter makes where callers have no established behaviour:
// - d and i without a length letter print the argument as a signed 32-bit
//   value, exactly as with 'l' (every argument is 32 bits wide anyway).
// - A '-' that follows a '0' leaves both flags on; d, i and u are then laid
//   out left-aligned with trailing spaces (left alignment wins), and x and X,
//   always right-aligned, keep their zero padding.
// - A format that ends in the middle of a conversion (a lone trailing '%',
//   or '%' followed only by flags or width) stores nothing for it.
// - A limit of 0 leaves the buffer untouched and returns 0.
#include <stdarg.h>

#include "support/text.h"

namespace {

constexpr const char *HEX_DIGITS = "0123456789ABCDEF";
constexpr const char *NULL_TEXT = "<null>";
constexpr uint16_t NULL_WIDE_TEXT[] = {'<', 'N', 'U', 'L', 'L', '>', 0};
constexpr const char *POINTER_FORMAT = "%04lX:%04lX";
constexpr uint32_t DIGIT_SCRATCH_SIZE = 12;  // 4294967295 needs 10
constexpr uint32_t WIDTH_CEILING = 0x0FFFFFFF;  // wider than any buffer; stops wrap-around

// Where the next character goes and how much room is left, the final
// terminator's byte included.
struct FormatOutput {
    char *position;
    uint32_t room;
};

// The flags and width of one conversion.  The length letter needs no field:
// every argument is 32 bits, so d and i read the same with or without it.
struct ConversionSpec {
    bool leftAlign;
    bool zeroPad;
    uint32_t width;
};

// The last byte of room is kept for the terminator; characters beyond it are dropped.
void storeChar(FormatOutput *out, char c) {
    if (out->room <= 1) return;
    *out->position++ = c;
    --out->room;
}

// Stops as soon as nothing more fits, so an absurd width costs nothing.
void storeRepeated(FormatOutput *out, char c, uint32_t count) {
    while (count-- > 0 && out->room > 1) storeChar(out, c);
}

// Digits of value in base, least significant first; returns how many.
uint32_t buildDigits(uint32_t value, uint32_t base, char scratch[DIGIT_SCRATCH_SIZE]) {
    uint32_t count = 0;
    do {
        scratch[count++] = HEX_DIGITS[value % base];
        value /= base;
    } while (value != 0);
    return count;
}

void storeDigitsReversed(FormatOutput *out, const char *scratch, uint32_t count, bool lowerCase) {
    while (count-- > 0) {
        char c = scratch[count];
        storeChar(out, lowerCase ? (char)toLowerAscii(c) : c);
    }
}

uint32_t padding(uint32_t width, uint32_t used) { return width > used ? width - used : 0; }

// d, i and u: sign (when negative), digits, and the width filled with zeros
// after the sign, spaces before it, or spaces after the digits.
void storeDecimal(FormatOutput *out, const ConversionSpec *conversion, uint32_t magnitude, bool negative) {
    char scratch[DIGIT_SCRATCH_SIZE];
    uint32_t count = buildDigits(magnitude, 10, scratch);
    uint32_t fill = padding(conversion->width, count + (negative ? 1 : 0));
    if (conversion->leftAlign) {
        if (negative) storeChar(out, '-');
        storeDigitsReversed(out, scratch, count, false);
        storeRepeated(out, ' ', fill);
    } else if (conversion->zeroPad) {
        if (negative) storeChar(out, '-');
        storeRepeated(out, '0', fill);
        storeDigitsReversed(out, scratch, count, false);
    } else {
        storeRepeated(out, ' ', fill);
        if (negative) storeChar(out, '-');
        storeDigitsReversed(out, scratch, count, false);
    }
}

void storeSigned(FormatOutput *out, const ConversionSpec *conversion, uint32_t argument) {
    int32_t value = (int32_t)argument;
    bool negative = value < 0;
    // Unsigned negation also covers -2147483648, whose magnitude has no int32_t.
    uint32_t magnitude = negative ? 0u - argument : argument;
    storeDecimal(out, conversion, magnitude, negative);
}

// x and X are always right-aligned; '-' has no effect on them.
void storeHex(FormatOutput *out, const ConversionSpec *conversion, uint32_t value, bool lowerCase) {
    char scratch[DIGIT_SCRATCH_SIZE];
    uint32_t count = buildDigits(value, 16, scratch);
    storeRepeated(out, conversion->zeroPad ? '0' : ' ', padding(conversion->width, count));
    storeDigitsReversed(out, scratch, count, lowerCase);
}

// s pads with spaces only, never zeros, and never cuts the text.
void storeText(FormatOutput *out, const ConversionSpec *conversion, const char *text) {
    if (text == nullptr) text = NULL_TEXT;
    uint32_t fill = padding(conversion->width, textLength(text));
    if (!conversion->leftAlign) storeRepeated(out, ' ', fill);
    for (const char *at = text; *at != 0; ++at) storeChar(out, *at);
    if (conversion->leftAlign) storeRepeated(out, ' ', fill);
}

// S keeps the low 8 bits of each 16-bit character, no character-set conversion.
void storeWideText(FormatOutput *out, const uint16_t *text) {
    if (text == nullptr) text = NULL_WIDE_TEXT;
    for (const uint16_t *at = text; *at != 0; ++at) storeChar(out, (char)(uint8_t)*at);
}

// p: the high and low halves as "HHHH:LLLL", through the formatter itself.
void storePointer(FormatOutput *out, uint32_t value) {
    uint32_t stored = formatTextN(out->position, out->room, POINTER_FORMAT, value >> 16, value & 0xFFFF);
    out->position += stored;
    out->room -= stored;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void addWidthDigit(ConversionSpec *conversion, char digit) {
    if (conversion->width > WIDTH_CEILING) return;
    conversion->width = conversion->width * 10 + (uint32_t)(digit - '0');
}

// Carries out the conversion character c; false when c is not a conversion.
bool convert(FormatOutput *out, const ConversionSpec *conversion, char c, va_list *arguments) {
    switch (c) {
    case 'd':
    case 'i': storeSigned(out, conversion, va_arg(*arguments, uint32_t)); return true;
    case 'u': storeDecimal(out, conversion, va_arg(*arguments, uint32_t), false); return true;
    case 'x': storeHex(out, conversion, va_arg(*arguments, uint32_t), true); return true;
    case 'X': storeHex(out, conversion, va_arg(*arguments, uint32_t), false); return true;
    case 'c': storeChar(out, (char)(uint8_t)va_arg(*arguments, uint32_t)); return true;
    case 's': storeText(out, conversion, va_arg(*arguments, const char *)); return true;
    case 'S': storeWideText(out, va_arg(*arguments, const uint16_t *)); return true;
    case 'p': storePointer(out, va_arg(*arguments, uint32_t)); return true;
    default: return false;
    }
}

// Reads one conversion, whose '%' is just behind at; returns where the
// format goes on.  Flags, width digits, precision and length letter may come
// in any order until a conversion character or any other character ends it.
const char *formatConversion(FormatOutput *out, const char *at, va_list *arguments) {
    ConversionSpec conversion = {false, false, 0};
    for (;; ++at) {
        char c = *at;
        if (c == 0) return at;  // the format ended inside the conversion
        if (c == '#') continue;
        if (c == '-') {
            conversion.leftAlign = true;
        } else if (c == '0' && conversion.width == 0) {
            conversion.zeroPad = true;
            conversion.leftAlign = false;
        } else if (isDigit(c)) {
            addWidthDigit(&conversion, c);
        } else if (c == '.') {
            while (isDigit(at[1])) ++at;  // precision is not supported
        } else if (c == 'l' || c == 'L') {
            continue;
        } else {
            if (!convert(out, &conversion, c, arguments)) storeChar(out, c);
            return at + 1;
        }
    }
}

}  // namespace

uint32_t formatTextNV(char *buffer, uint32_t limit, const char *format, va_list arguments) {
    if (limit == 0) return 0;
    FormatOutput out = {buffer, limit};
    va_list walk;
    va_copy(walk, arguments);
    const char *at = format;
    while (*at != 0) {
        if (*at == '%') {
            at = formatConversion(&out, at + 1, &walk);
        } else {
            storeChar(&out, *at++);
        }
    }
    va_end(walk);
    *out.position = 0;
    return textLength(buffer);
}

uint32_t formatTextN(char *buffer, uint32_t limit, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    uint32_t length = formatTextNV(buffer, limit, format, arguments);
    va_end(arguments);
    return length;
}

uint32_t formatTextV(char *buffer, const char *format, va_list arguments) {
    return formatTextNV(buffer, FORMAT_DEFAULT_LIMIT, format, arguments);
}

uint32_t formatText(char *buffer, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    uint32_t length = formatTextNV(buffer, FORMAT_DEFAULT_LIMIT, format, arguments);
    va_end(arguments);
    return length;
}
