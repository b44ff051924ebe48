// The engine-free hashes against reference digests, at the lengths where the
// padding changes shape (55, 56, 63, 64, 119, 120 bytes), and the random
// source giving bytes that differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plain_digest_engine.h"

namespace {

// Writes the high four bits first and in lower case, as the reference texts are written: 0x7f
// becomes "7f".
std::string hex(const uint8_t *bytes, size_t length) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (size_t k = 0; k < length; ++k) text += {DIGITS[bytes[k] >> 4], DIGITS[bytes[k] & 15]};
    return text;
}

// Both hashes append a 0x80 byte and an 8-byte length and fill up to a multiple of 64. 55 + 1 + 8
// is exactly 64, so 55 bytes fit one block and 56 need a second; 119 and 120 are the same step
// from two blocks to three.
TEST(PlainDigestEngine, HashesMatchTheReferences) {
    // Message k of length n is the bytes (7i + 1) mod 256; digests by Python's hashlib.
    const struct {
        size_t length;
        const char *md5;
        const char *sha256;
    } cases[] = {
        {0, "d41d8cd98f00b204e9800998ecf8427e",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {3, "eb1c1c0a1baa4f725055e88c48ba44b6",
         "ce562c676ea7aba9812f54db146b0096011bf3e423edfb0a6f8fb2b02674a801"},
        {55, "8c3eb046bcdb1f0ffe75fdbaf890cf13",
         "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
        {56, "d5e0fa3122448ddd3d843a9c5ed9e839",
         "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
        {63, "1dd0d6ddeb881b118518c2881555f34b",
         "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
        {64, "7b412e00d38c31b0845a4f502d39d5e3",
         "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
        {119, "dac58560b386c3d5b29ebbdec5197e10",
         "a3ed307b730fa77c07531300c6e4a282330011d4d4caf6bb7b63ae05950f4b66"},
        {120, "6818845a0494b5fade3155f6a8e47b15",
         "8e3b15d9fea7472655aa069620b7f8c2e55ee1499f763200a7515fe826e99d20"},
        {1000, "7874d3c13d4ed33f057def947e0621ef",
         "095ecb62e30793ab4b954cd6a0586d0cc91f7ea5b1332694d8da780e98676d78"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> message(c.length);
        // The cast keeps the low byte: i = 36 gives 253, and i = 37 gives 260, stored as 4.
        for (size_t i = 0; i < c.length; ++i) message[i] = (uint8_t)(i * 7 + 1);
        uint8_t digest[DIGEST_HASH_MAX];
        // For length 0 the vector's data() may be null, so the engine has to take a null message
        // when there is nothing to read.
        ASSERT_TRUE(PLAIN_DIGEST_ENGINE.hash(DIGEST_MD5, message.data(), c.length, digest));
        EXPECT_EQ(hex(digest, 16), c.md5) << c.length;
        ASSERT_TRUE(PLAIN_DIGEST_ENGINE.hash(DIGEST_SHA256, message.data(), c.length, digest));
        EXPECT_EQ(hex(digest, 32), c.sha256) << c.length;
    }
    uint8_t digest[DIGEST_HASH_MAX];
    // An empty message is hashed without complaint above, so what is refused here is the
    // algorithm.
    EXPECT_FALSE(PLAIN_DIGEST_ENGINE.hash(DIGEST_NONE, nullptr, 0, digest));
}

TEST(PlainDigestEngine, RandomBytesDiffer) {
    // Both start as zeros, so a source that reports success and writes nothing leaves them equal
    // and fails the last check. Two honest draws of 16 bytes agree by chance once in 2^128.
    uint8_t first[16] = {}, second[16] = {};
    ASSERT_TRUE(PLAIN_DIGEST_ENGINE.random(first, sizeof first));
    ASSERT_TRUE(PLAIN_DIGEST_ENGINE.random(second, sizeof second));
    EXPECT_NE(hex(first, 16), hex(second, 16));
}

}  // namespace
