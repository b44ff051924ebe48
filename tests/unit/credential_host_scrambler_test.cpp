// The host's scrambler must produce and read the library's form exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "credentials/credential_store.h"
#include "password_scrambler.h"

namespace {

// Runs generated passwords of 0 to 300 bytes through the host's scrambler and the library's,
// compares the two texts, and reads the library's text back with the host's reader. A second test
// passes areas that are one byte short and checks the refusal code and the untouched first byte,
// then gives empty input an area of exactly one byte.
TEST(HostScrambler, AgreesWithTheLibraryBothWays) {
    uint32_t seed = 99;
    for (uint32_t n = 0; n <= 300; ++n) {
        std::vector<uint8_t> password(n);
        // The top byte is taken because the low bits of this kind of generator repeat after a
        // short period.
        for (uint8_t &byte : password) byte = (uint8_t)((seed = seed * 69069u + 1u) >> 24);
        std::vector<char> host(2 * n + 1), library(2 * n + 1, 0);
        ASSERT_EQ(scrambleHostPassword(password.data(), n, host.data(), 2 * n + 1), (int32_t)(2 * n));
        scramblePassword(password.data(), (uint16_t)n, library.data());
        ASSERT_EQ(std::string(host.data()), std::string(library.data())) << n;

        // The 0xEE fill shows that the zero after the last byte is really written.
        std::vector<uint8_t> back(n + 1, 0xEE);
        ASSERT_EQ(unscrambleHostPassword(library.data(), back.data(), n + 1), (int32_t)n);
        EXPECT_TRUE(std::equal(password.begin(), password.end(), back.begin())) << n;
        EXPECT_EQ(back[n], 0);
    }
}

TEST(HostScrambler, RefusesTooSmallAreasAndWritesNothing) {
    char out[8];
    memset(out, '#', sizeof out);
    EXPECT_EQ(scrambleHostPassword((const uint8_t *)"abcd", 4, out, 8), -1);  // needs 9
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(scrambleHostPassword((const uint8_t *)"", 0, out, 1), 0);
    EXPECT_EQ(out[0], 0);
    uint8_t back[2];
    memset(back, '#', sizeof back);
    EXPECT_EQ(unscrambleHostPassword("DLADDK", back, 3), -1);  // needs 4
    EXPECT_EQ(back[0], '#');
    EXPECT_EQ(unscrambleHostPassword("D", back, 1), 0);  // an odd last letter is ignored
    EXPECT_EQ(back[0], 0);
}

}  // namespace
