// The formatter against a plain model of its conversions: formats come from
// the input, integer arguments are the input's 32-bit values, and s and S get
// real texts (or null), so every argument the formatter reads is one it may
// read.  The buffer is exactly the limit, so any write past it is caught.
#include <string.h>

#include <vector>

#include "fuzz_support.h"
#include "support/text.h"

namespace {

// The calls at the end pass this many arguments one by one whatever the format holds, so the
// constant and those two lists must change together.
constexpr int MAX_ARGUMENTS = 12;
// Clamping after each digit keeps width * 10 inside 64 bits, however many digits the format holds.
constexpr uint64_t WIDTH_SATURATION = 1u << 30;  // far beyond any buffer

enum ArgumentKind { INTEGER, TEXT, WIDE_TEXT };

// Must accept exactly the characters the model skips between the percent sign and the letter. If
// the two stopped at different places, arguments would be paired with the wrong conversions.
bool isFlagOrWidth(char c) {
    return c == '#' || c == '-' || c == '.' || c == 'l' || c == 'L' || (c >= '0' && c <= '9');
}

// The kinds of the arguments the format takes, in order; the format is cut
// before the conversion that would need more than MAX_ARGUMENTS.
std::vector<ArgumentKind> argumentKinds(std::string *format) {
    std::vector<ArgumentKind> kinds;
    for (size_t at = 0; at < format->size(); ++at) {
        if ((*format)[at] != '%') continue;
        size_t start = at++;
        while (at < format->size() && isFlagOrWidth((*format)[at])) ++at;
        // A format that ends inside a conversion takes no argument for it; the model returns at
        // the same point.
        if (at >= format->size()) break;
        char c = (*format)[at];
        ArgumentKind kind = c == 's' ? TEXT : c == 'S' ? WIDE_TEXT : INTEGER;
        // An unknown letter, or a second percent sign, takes no argument. strchr would also match
        // a zero byte, but the caller has cut the format at its first one.
        if (strchr("diuxXcpsS", c) == nullptr) continue;
        if ((int)kinds.size() == MAX_ARGUMENTS) {
            // Cutting at the percent sign drops the flags and width too, so no half conversion is
            // left at the end.
            format->resize(start);
            break;
        }
        kinds.push_back(kind);
    }
    return kinds;
}

struct Model {
    std::string out;
    size_t cap;
    void put(char c) {
        if (out.size() < cap) out += c;
    }
    // Stopping at cap keeps a saturated width from looping a billion times.
    void repeat(char c, uint64_t n) {
        while (n-- > 0 && out.size() < cap) out += c;
    }
};

// The loop body runs once even for zero, which gives "0" and not an empty text.
std::string digits(uint32_t value, uint32_t base, bool lower) {
    const char *set = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string d;
    do {
        d.insert(d.begin(), set[value % base]);
        value /= base;
    } while (value != 0);
    return d;
}

// The comparison keeps the unsigned subtraction from wrapping when the text is already wider than
// the field.
uint64_t fill(uint64_t width, size_t used) { return width > used ? width - used : 0; }

// What the formatter is described to produce, before the limit cuts it.
std::string model(const std::string &format, const std::vector<uintptr_t> &args, size_t cap) {
    Model m{{}, cap};
    size_t next = 0;
    for (size_t at = 0; at < format.size(); ++at) {
        if (format[at] != '%') {
            m.put(format[at]);
            continue;
        }
        bool left = false, zero = false;
        uint64_t width = 0;
        for (++at;; ++at) {
            if (at >= format.size()) return m.out;
            char c = format[at];
            if (c == '#' || c == 'l' || c == 'L') continue;
            if (c == '-') { left = true; continue; }
            // The order of flags matters: for 42, "%-05d" ends with left cleared and gives
            // "00042", while "%0-5d" keeps left set and gives "42" and three blanks. After another
            // digit, a 0 is part of the width.
            if (c == '0' && width == 0) { zero = true; left = false; continue; }
            if (c >= '0' && c <= '9') {
                width = width * 10 + (uint64_t)(c - '0');
                if (width > WIDTH_SATURATION) width = WIDTH_SATURATION;
                continue;
            }
            // A precision is skipped without effect, so "%.3s" still prints the whole text.
            if (c == '.') {
                while (at + 1 < format.size() && format[at + 1] >= '0' && format[at + 1] <= '9') ++at;
                continue;
            }
            if (strchr("diuxXcpsS", c) == nullptr) {
                m.put(c);
                break;
            }
            // Advances in step with argumentKinds, whose cut keeps next below MAX_ARGUMENTS.
            uintptr_t arg = args[next++];
            uint32_t value = (uint32_t)arg;
            if (c == 'd' || c == 'i' || c == 'u') {
                bool negative = c != 'u' && (int32_t)value < 0;
                // Unsigned negation also works for the lowest value: 0x80000000 becomes
                // 2147483648, where a signed negation would overflow.
                std::string d = digits(negative ? 0u - value : value, 10, false);
                uint64_t pad = fill(width, d.size() + (negative ? 1 : 0));
                if (left) {
                    if (negative) m.put('-');
                    for (char k : d) m.put(k);
                    m.repeat(' ', pad);
                } else if (zero) {
                    // The sign goes before the zeros and counts towards the width: "%06d" of -42
                    // has 3 characters used and 3 zeros to add, giving "-00042".
                    if (negative) m.put('-');
                    m.repeat('0', pad);
                    for (char k : d) m.put(k);
                } else {
                    m.repeat(' ', pad);
                    if (negative) m.put('-');
                    for (char k : d) m.put(k);
                }
            } else if (c == 'x' || c == 'X') {
                std::string d = digits(value, 16, c == 'x');
                // Hex digits stay on the right even with the left flag, which only decimals and
                // narrow texts obey.
                m.repeat(zero ? '0' : ' ', fill(width, d.size()));
                for (char k : d) m.put(k);
            } else if (c == 'c') {
                m.put((char)(uint8_t)value);
            } else if (c == 'p') {
                // Two halves of four digits each: 0x1ABCD prints as "0001:ABCD".
                std::string hi = digits(value >> 16, 16, false), lo = digits(value & 0xFFFF, 16, false);
                hi.insert(0, 4 - hi.size(), '0');
                lo.insert(0, 4 - lo.size(), '0');
                for (char k : hi + ":" + lo) m.put(k);
            } else if (c == 's') {
                const char *text = arg != 0 ? (const char *)arg : "<null>";
                uint64_t pad = fill(width, strlen(text));
                if (!left) m.repeat(' ', pad);
                for (const char *k = text; *k != 0; ++k) m.put(*k);
                if (left) m.repeat(' ', pad);
            } else {
                static const uint16_t nullWide[] = {'<', 'N', 'U', 'L', 'L', '>', 0};
                const uint16_t *text = arg != 0 ? (const uint16_t *)arg : nullWide;
                // Each unit keeps only its low byte, so 0x0141 prints as 'A' and 0x0100 puts a
                // zero byte into the output. The width is ignored.
                for (const uint16_t *k = text; *k != 0; ++k) m.put((char)(uint8_t)*k);
            }
            break;
        }
    }
    return m.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint8_t mode = in.byte();
    uint32_t limit = mode & 1 ? FORMAT_DEFAULT_LIMIT : in.u16() % 4200;
    uint32_t values[MAX_ARGUMENTS];
    // Read before the format because rest() takes everything left. A short input leaves zeros
    // here, which turn text arguments into nulls.
    for (uint32_t &v : values) v = in.u32();
    std::string format = in.rest();
    format.resize(strnlen(format.c_str(), format.size()));
    std::vector<ArgumentKind> kinds = argumentKinds(&format);

    // Texts of exactly their own size, so an over-read is caught as well.
    std::vector<std::vector<char>> texts;
    // Growing the outer vectors moves the inner ones without moving their characters, so the
    // addresses in args stay valid. Both must outlive the formatter call.
    std::vector<std::vector<uint16_t>> wideTexts;
    std::vector<uintptr_t> args(MAX_ARGUMENTS, 0);
    for (size_t k = 0; k < kinds.size(); ++k) {
        uint32_t v = values[k];
        if (kinds[k] == INTEGER) {
            args[k] = v;
        } else if (v % 7 == 0) {
            args[k] = 0;  // null text
        } else if (kinds[k] == TEXT) {
            // For v = 1282, (v >> 8) % 40 + 1 is 6 and v % 26 is 8: five letters 'i' and the
            // terminator.
            std::vector<char> text((v >> 8) % 40 + 1, (char)('a' + v % 26));
            text.back() = 0;
            texts.push_back(std::move(text));
            args[k] = (uintptr_t)texts.back().data();
        } else {
            std::vector<uint16_t> text((v >> 8) % 12 + 1, (uint16_t)(v >> 16));
            text.back() = 0;
            wideTexts.push_back(std::move(text));
            args[k] = (uintptr_t)wideTexts.back().data();
        }
    }

    // A limit of 0 still gets one marked byte, to show that nothing was written.
    std::vector<char> buffer(limit == 0 ? 1 : limit, '\x7F');
    uint32_t result;
    if (mode & 1)
        result = formatText(buffer.data(), format.c_str(), args[0], args[1], args[2], args[3],
                            args[4], args[5], args[6], args[7], args[8], args[9], args[10], args[11]);
    else
        result = formatTextN(buffer.data(), limit, format.c_str(), args[0], args[1], args[2],
                             args[3], args[4], args[5], args[6], args[7], args[8], args[9],
                             args[10], args[11]);

    if (limit == 0) {
        FUZZ_CHECK(result == 0 && buffer[0] == '\x7F');
        return 0;
    }
    std::string expected = model(format, args, limit - 1);
    // Compared by length, since %c or %S may put a zero byte in the middle of the output.
    FUZZ_CHECK(memcmp(buffer.data(), expected.data(), expected.size()) == 0);
    FUZZ_CHECK(buffer[expected.size()] == 0);
    // The result counts only up to the first zero byte: "a%cb" with a zero argument fills three
    // bytes but returns 1.
    FUZZ_CHECK(result == strlen(expected.c_str()));
    FUZZ_CHECK(result < limit);
    return 0;
}
