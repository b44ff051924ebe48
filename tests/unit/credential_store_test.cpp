// The credential exports and the scrambled password form.
#include <string>
#include <vector>

#include "credentials/credential_store.h"
#include "library_fixture.h"

namespace {

using CredentialStoreTest = LibraryTest;

// Checks the credential stores through their set and get exports, and the letter pairs in which a
// password is scrambled. The store tests put known values in with SSLSetCredentials, then look at
// the stores directly or at what SSLGetCredentials returns; a get hands the values over and
// empties both stores. The scramble tests work on buffers alone: scrambled() builds its string
// from the returned letter count, and unscramblePassword turns such text back into bytes.
std::string scrambled(const std::string &password) {
    std::vector<char> out(2 * password.size() + 1, '#');
    uint32_t letters =
        scramblePassword((const uint8_t *)password.data(), (uint16_t)password.size(), out.data());
    return std::string(out.data(), letters);
}

TEST_F(CredentialStoreTest, SetCutsEachTextAt260AndTreatsNullAsEmpty) {
    struct Case {
        const char *user;
        const char *password;
        size_t userKept, passwordKept;
    };
    std::string longName(300, 'u'), longLetters(300, 'K');
    const Case cases[] = {
        {longName.c_str(), longLetters.c_str(), 260, 260},
        {"alice", "ABCDEFZ", 5, 7},  // odd length and letters past P are stored as given
        {"", "", 0, 0},
        {nullptr, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        // Long values go in first, so that a shorter one that left old characters behind would
        // show in the loops below.
        SSLSetCredentials("previous-long-value", "PPPPPPPPPPPPPPPPPPPP");
        SSLSetCredentials(c.user, c.password);
        EXPECT_EQ(std::string(userNameStore()),
                  c.user ? std::string(c.user).substr(0, c.userKept) : "");
        EXPECT_EQ(std::string(passwordStore()),
                  c.password ? std::string(c.password).substr(0, c.passwordKept) : "");
        // Nothing of the earlier value stays behind the terminator.
        for (uint32_t i = (uint32_t)c.userKept; i < CREDENTIAL_FIELD_SIZE; ++i)
            ASSERT_EQ(userNameStore()[i], 0) << i;
        for (uint32_t i = (uint32_t)c.passwordKept; i < CREDENTIAL_FIELD_SIZE; ++i)
            ASSERT_EQ(passwordStore()[i], 0) << i;
    }
}

TEST_F(CredentialStoreTest, GetCutsToEachBufferThenEmptiesBothStores) {
    struct Case {
        uint32_t userLength, passwordLength;
        const char *user, *password;  // expected
    };
    const Case cases[] = {
        {1, 1, "", ""},
        {5, 100, "alic", "DLADDK"},        // 4 characters and the terminator
        {65541, 65536 + 3, "alic", "DL"},  // only the low 16 bits count
        {100, 100, "alicebobby", "DLADDK"},
    };
    for (const Case &c : cases) {
        // Stored afresh for every row, because the gets of the row before emptied both stores.
        SSLSetCredentials("alicebobby", "DLADDK");
        char user[128], password[128];
        memset(user, '#', sizeof user);
        memset(password, '#', sizeof password);
        EXPECT_EQ(SSLGetCredentials(user, c.userLength, password, c.passwordLength), 0);
        EXPECT_EQ(std::string(user), c.user);
        EXPECT_EQ(std::string(password), c.password);
        EXPECT_EQ(userNameStore()[0], 0);
        EXPECT_EQ(passwordStore()[0], 0);
        // A get is a take: the next one finds nothing.
        EXPECT_EQ(SSLGetCredentials(user, 100, password, 100), 0);
        EXPECT_EQ(std::string(user), "");
        EXPECT_EQ(std::string(password), "");
    }
}

TEST_F(CredentialStoreTest, GetWritesNothingIntoAZeroLengthOrNullBuffer) {
    SSLSetCredentials("alice", "DLADDK");
    char user[8], password[8];
    memset(user, '#', sizeof user);
    memset(password, '#', sizeof password);
    // The low 16 bits of 65536 are zero, so it counts as length 0, like the user length beside it.
    EXPECT_EQ(SSLGetCredentials(user, 0, password, 65536), 0);
    EXPECT_EQ(user[0], '#');
    EXPECT_EQ(password[0], '#');
    SSLSetCredentials("alice", "DLADDK");
    EXPECT_EQ(SSLGetCredentials(nullptr, 8, password, 8), 0);
    EXPECT_EQ(std::string(password), "DLADDK");
    EXPECT_EQ(SSLGetCredentials(nullptr, 8, nullptr, 8), 0);
    // Neither call could deliver the name, yet its store is empty: a null buffer does not keep its
    // field for a later get.
    EXPECT_EQ(userNameStore()[0], 0);
}

TEST(PasswordScramble, RoundTripsEveryLengthFrom1To130WithLettersAToP) {
    uint32_t seed = 12345;
    for (uint32_t n = 1; n <= 130; ++n) {
        std::string password(n, 0);
        for (char &byte : password) {
            seed = seed * 1103515245u + 12345u;
            byte = (char)(seed >> 16);
        }
        if (n <= 2) password[0] = 0;  // zero bytes are password bytes too
        std::string text = scrambled(password);
        ASSERT_EQ(text.size(), 2 * n);
        for (char letter : text) ASSERT_TRUE(letter >= 'A' && letter <= 'P') << n;
        std::vector<uint8_t> back(n + 1, 0xEE);
        ASSERT_EQ(unscramblePassword(text.c_str(), (uint16_t)text.size(), back.data()), n);
        // Compared by count, since a password may hold zero bytes that would end a C string early.
        EXPECT_EQ(std::string((const char *)back.data(), n), password);
        EXPECT_EQ(back[n], 0);
    }
}

TEST(PasswordScramble, KnownTextAndChaining) {
    if (SCRAMBLE_MASK_VALUE != 0x5A) GTEST_SKIP() << "known text is for the default mask";
    // With mask 0x5A, 'a' (0x61) gives 0x3B, written high half first with A as 0: DL. Each later
    // byte is also XORed with the scrambled byte before it: 'b' gives 0x38 ^ 0x3B = 0x03, AD, and
    // 'c' gives 0x39 ^ 0x03 = 0x3A, DK.
    EXPECT_EQ(scrambled("abc"), "DLADDK");
    // One changed byte changes its own pair and every pair after it, none before.
    std::string a = scrambled("password"), b = scrambled("pasXword");
    EXPECT_EQ(a.substr(0, 6), b.substr(0, 6));
    // The change is in byte 3, so pairs 0 to 2 agree and the chain carries the difference through
    // pairs 3 to 7.
    for (size_t pair = 3; pair < 8; ++pair) EXPECT_NE(a.substr(2 * pair, 2), b.substr(2 * pair, 2));
}

TEST(PasswordScramble, EdgeCountsAndForeignLetters) {
    char out[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(scramblePassword((const uint8_t *)"x", 0, out), 0u);
    EXPECT_EQ(out[0], '#');  // not even a terminator

    uint8_t back[8];
    memset(back, '#', sizeof back);
    EXPECT_EQ(unscramblePassword("DL", 0, back), 0u);
    EXPECT_EQ(back[0], '#');
    // One letter makes no whole pair, but unlike a count of 0 it still gets a terminator written.
    EXPECT_EQ(unscramblePassword("D", 1, back), 0u);
    EXPECT_EQ(back[0], 0);
    std::string three = scrambled("xyz");
    // Seven letters are three pairs and a leftover Q, which is dropped.
    EXPECT_EQ(unscramblePassword((three + "Q").c_str(), 7, back), 3u);
    EXPECT_EQ(std::string((const char *)back), "xyz");
    // Letters outside A to P are read modulo 256, not refused.
    EXPECT_EQ(unscramblePassword("ZZ", 2, back), 1u);
    // 16 * 25 + 25 is 425, which is 169 modulo 256 before the mask is applied.
    EXPECT_EQ(back[0], (uint8_t)((16 * 25 + 25) ^ SCRAMBLE_MASK_VALUE));
}

}  // namespace
