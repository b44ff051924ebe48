// The library's formatter: conversions, flags, width, room and the result.
#include <stdarg.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "support/text.h"

namespace {

// A format with up to four 32-bit arguments and the text it must give.
struct NumericCase {
    const char *format;
    uint32_t args[4];
    const char *expected;
};

const NumericCase NUMERIC_CASES[] = {
    {"%lu.%lu.%lu.%lu", {192, 168, 1, 20}, "192.168.1.20"},
    {"%ld", {(uint32_t)-42}, "-42"},
    {"%ld", {2147483647u}, "2147483647"},
    {"%ld", {0x80000000u}, "-2147483648"},
    {"%li", {0}, "0"},
    {"%u", {4294967295u}, "4294967295"},
    {"%lu", {0}, "0"},
    {"%5ld", {(uint32_t)-42}, "  -42"},
    {"%05ld", {(uint32_t)-42}, "-0042"},
    {"%-5ld", {(uint32_t)-42}, "-42  "},
    {"%-05ld", {(uint32_t)-42}, "-0042"},  // the '0' turns left alignment off
    {"%2ld", {12345}, "12345"},            // nothing is cut
    {"%010lu", {4294967295u}, "4294967295"},
    {"%x", {255}, "ff"},
    {"%8x", {255}, "      ff"},
    {"%08X", {255}, "000000FF"},
    {"%-8x", {255}, "      ff"},  // hexadecimal is always right-aligned
    {"%#x", {255}, "ff"},
    {"%x", {0xABCDEF}, "abcdef"},
    {"%X", {0xABCDEF}, "ABCDEF"},
    {"%X", {0}, "0"},
    {"%x", {0xFFFFFFFFu}, "ffffffff"},
    {"%5c", {65}, "A"},
    {"%-05c", {0x141}, "A"},  // low 8 bits only, flags ignored
    {"%10p", {5}, "0000:0005"},
    {"%p", {0x1234ABCDu}, "1234:ABCD"},
    {"[%p]", {0xFFFFFFFFu}, "[FFFF:FFFF]"},
    // Flags and digits in any order; width digits after the first are digits even when '0'.
    {"%1-0ld", {7}, "7         "},
    {"%l#5lu", {7}, "    7"},
    {"%.3lu", {7}, "7"},   // precision is skipped
    {"%4.9x", {10}, "   a"},
    // Anything that is not a conversion is stored as itself and takes no argument.
    {"%%|%q|%+ld|%*d", {5}, "%|q|+ld|*d"},
    {"100%% %lu", {3}, "100% 3"},
    // Without a length letter d and i read the full signed 32-bit value.
    {"%d %i", {(uint32_t)-70000, 70000}, "-70000 70000"},
    {"%d", {0x80000000u}, "-2147483648"},
    // '-' after '0' keeps both: decimal lays out left with spaces, hex keeps its zeros.
    {"%0-5ld", {(uint32_t)-42}, "-42  "},
    {"%0-5u", {42}, "42   "},
    {"%0-6x", {255}, "0000ff"},
    // A conversion cut off by the end of the format stores nothing.
    {"abc%", {}, "abc"},
    {"abc%-08l", {}, "abc"},
    {"abc%.", {}, "abc"},
    {"", {}, ""},
};

TEST(FormatText, NumericConversionsAndFlags) {
    for (const NumericCase &c : NUMERIC_CASES) {
        char buffer[64];
        memset(buffer, 'Z', sizeof buffer);
        uint32_t length = formatText(buffer, c.format, c.args[0], c.args[1], c.args[2], c.args[3]);
        EXPECT_STREQ(buffer, c.expected) << c.format;
        EXPECT_EQ(length, strlen(c.expected)) << c.format;
    }
}

TEST(FormatText, EightBitText) {
    struct Case {
        const char *format;
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"%8s", "hello", "   hello"},
        {"%-8s", "hello", "hello   "},
        {"%08s", "hello", "   hello"},  // never zero padding
        {"%.2s", "hello", "hello"},     // never cut
        {"%3s", "hello", "hello"},
        {"<%s>", "", "<>"},
        {"%s", nullptr, "<null>"},
        {"%-8s|", nullptr, "<null>  |"},
    };
    for (const Case &c : cases) {
        char buffer[64];
        EXPECT_EQ(formatText(buffer, c.format, c.text), strlen(c.expected)) << c.format;
        EXPECT_STREQ(buffer, c.expected) << c.format;
    }
}

TEST(FormatText, SixteenBitTextKeepsLowBytesAndIgnoresWidth) {
    const uint16_t wide[] = {'h', 'i', 0x0121, 0x2040, 0};  // 0x21 '!', 0x40 '@'
    char buffer[64];
    EXPECT_EQ(formatText(buffer, "%-8S|", wide), 5u);
    EXPECT_STREQ(buffer, "hi!@|");
    EXPECT_EQ(formatText(buffer, "%8S", (const uint16_t *)nullptr), 6u);
    EXPECT_STREQ(buffer, "<NULL>");
}

// A zero low byte is stored but ends the text that the result measures.
TEST(FormatText, ZeroCharactersShortenTheResult) {
    char buffer[16];
    memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(formatText(buffer, "ab%cde", 0x100u), 2u);
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0de\0", 6));

    const uint16_t wide[] = {'x', 0x0200, 'y', 0};
    memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(formatText(buffer, "%S", wide), 1u);
    EXPECT_EQ(std::string(buffer, 4), std::string("x\0y\0", 4));
}

TEST(FormatText, LimitCountsTheTerminator) {
    struct Case {
        uint32_t limit;
        const char *format;
        uint32_t arg;
        const char *expected;
    };
    const Case cases[] = {
        {1, "abcdef", 0, ""},
        {4, "abcdef", 0, "abc"},
        {7, "abcdef", 0, "abcdef"},
        {4, "%8lu", 5, "   "},
        {4, "%-05ld", (uint32_t)-42, "-00"},
        {6, "%p", 0x1234ABCDu, "1234:"},  // the nested call gets the room that is left
        {3, "a%pz", 0x1234ABCDu, "a1"},
        {2, "a%p", 0x1234ABCDu, "a"},
    };
    for (const Case &c : cases) {
        char buffer[32];
        memset(buffer, 'Z', sizeof buffer);
        uint32_t length = formatTextN(buffer, c.limit, c.format, c.arg);
        EXPECT_STREQ(buffer, c.expected) << c.format << " limit " << c.limit;
        EXPECT_EQ(length, strlen(c.expected)) << c.format << " limit " << c.limit;
        EXPECT_EQ(buffer[c.limit], 'Z') << "wrote past the limit: " << c.format;
    }
}

TEST(FormatText, ZeroLimitStoresNothing) {
    char buffer[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(formatTextN(buffer, 0, "abc%lu", 5u), 0u);
    EXPECT_EQ(std::string(buffer, 4), "ZZZZ");
}

TEST(FormatText, DefaultLimitStoresAtMost3999) {
    static char buffer[5000];
    memset(buffer, 'Z', sizeof buffer);
    std::string longText(4500, 'q');
    EXPECT_EQ(formatText(buffer, "%s", longText.c_str()), 3999u);
    EXPECT_EQ(buffer[3999], 0);
    EXPECT_EQ(buffer[4000], 'Z');

    // A width far beyond any buffer neither wraps around nor runs long.
    memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(formatText(buffer, "%99999999999999lu", 1u), 3999u);
    EXPECT_EQ(buffer[0], ' ');
}

uint32_t formatThroughList(char *buffer, uint32_t limit, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char unlimited[64];
    va_list again;
    va_copy(again, arguments);
    uint32_t first = formatTextV(unlimited, format, again);
    va_end(again);
    uint32_t length = formatTextNV(buffer, limit, format, arguments);
    va_end(arguments);
    EXPECT_STREQ(unlimited, "7-text-ff");
    EXPECT_EQ(first, 9u);
    return length;
}

TEST(FormatText, ArgumentListForms) {
    char buffer[64];
    EXPECT_EQ(formatThroughList(buffer, 5, "%lu-%s-%x", 7u, "text", 255u), 4u);
    EXPECT_STREQ(buffer, "7-te");
}

}  // namespace
