// The plain 8-bit text routines: folding, comparison, copy and length.
#include <string.h>

#include <gtest/gtest.h>

#include "support/text.h"

namespace {

TEST(Text, CompareNoCaseFoldsOnlyAsciiLetters) {
    struct Case {
        const char *a;
        const char *b;
        int32_t expected;
    };
    const Case cases[] = {
        {"COM", "com", 0},
        {"a", "B", -1},
        {"abc", "ab", 99},
        {"", "x", -120},
        {"", "", 0},
        {"ab", "abc", -99},
        {"\xC4", "\xE4", 196 - 228},   // letters beyond A to Z are not folded
        {"\xFF", "a", 255 - 97},       // bytes compare as unsigned
        {"[", "{", '[' - '{'},         // the neighbours of the letters stay as they are
        {"@", "`", '@' - '`'},
        {"Z", "z", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(compareNoCase(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

TEST(Text, ToLowerAsciiTakesTheLowByteAsSigned) {
    struct Case {
        int32_t in;
        int32_t expected;
    };
    const Case cases[] = {
        {'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {'@', '@'}, {'[', '['}, {'5', '5'},
        {0x141, 'a'},      // only the low 8 bits count
        {0xC4, -60},       // 0xC4 taken as signed, widened with its sign
        {0x7FFFFF41, 'a'},
    };
    for (const Case &c : cases) EXPECT_EQ(toLowerAscii(c.in), c.expected) << c.in;
}

TEST(Text, CopyAndLength) {
    char destination[8];
    memset(destination, 'Z', sizeof destination);
    EXPECT_EQ(copyText(destination, "abc"), destination);
    EXPECT_EQ(memcmp(destination, "abc\0ZZZZ", 8), 0);
    EXPECT_EQ(textLength("abc"), 3u);
    EXPECT_EQ(textLength(""), 0u);
    EXPECT_EQ(copyText(destination, ""), destination);
    EXPECT_EQ(destination[0], 0);
    EXPECT_EQ(destination[1], 'b');
}

}  // namespace
