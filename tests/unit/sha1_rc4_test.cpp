// The pool's primitives against published vectors: SHA-1 (FIPS 180-1) and
// RC4 (RFC 6229).
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "random/rc4.h"
#include "random/sha1.h"

namespace {

// Checks the hash and the stream cipher by turning their output into hex and comparing it with
// known text. Each SHA-1 case runs start, add and finish on a fresh context, with the message cut
// into pieces, so the digest must not depend on the cutting. Each RC4 case keys a state first and
// then applies it, since the position in the keystream lives in that state and moves with every
// byte applied.
std::string hex(const uint8_t *bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t k = 0; k < length; ++k) {
        // The high half comes first, so 0xa9 gives "a9".
        text += digits[bytes[k] >> 4];
        text += digits[bytes[k] & 15];
    }
    return text;
}

// Hashes the message in pieces of the given size, to cross block edges unevenly.
std::string sha1Hex(const std::string &message, size_t piece) {
    Sha1Context context;
    sha1Start(&context);
    for (size_t at = 0; at < message.size(); at += piece) {
        // The last piece is cut to what is left: 56 bytes in pieces of 55 go in as 55 and then 1.
        size_t n = message.size() - at < piece ? message.size() - at : piece;
        sha1Add(&context, (const uint8_t *)message.data() + at, (uint32_t)n);
    }
    uint8_t digest[20];
    sha1Finish(&context, digest);
    return hex(digest, 20);
}

TEST(Sha1, PublishedVectors) {
    struct Case {
        std::string message;
        const char *digest;
    };
    const Case cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const Case &c : cases) {
        // A piece of 64 is exactly one block, 1 fills the block byte by byte, and 1000000 passes
        // each message in a single call.
        for (size_t piece : {size_t(1), size_t(55), size_t(64), size_t(1000000)}) {
            EXPECT_EQ(sha1Hex(c.message, piece), c.digest)
                << c.message.size() << " bytes in pieces of " << piece;
        }
    }
}

// Messages whose padding falls right at or across the block edge.
TEST(Sha1, PaddingAtTheBlockEdge) {
    struct Case {
        size_t length;
        const char *digest;
    };
    // Padding takes one marker byte and an eight-byte length. 55 + 9 = 64 just fills the block, 56
    // spills into a second one, and 64 leaves a block of padding alone.
    const Case cases[] = {
        {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const Case &c : cases) EXPECT_EQ(sha1Hex(std::string(c.length, 'a'), 7), c.digest) << c.length;
}

TEST(Rc4, KeystreamAtPublishedOffsets) {
    struct Case {
        std::vector<uint8_t> key;
        uint32_t offset;
        const char *keystream;
    };
    const std::vector<uint8_t> key40 = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> key128 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Case cases[] = {
        {key40, 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {key40, 16, "6982944f18fc82d589c403a47a0d0919"},
        {key40, 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {key40, 4096, "ff25b58995996707e51fbdf08b34d875"},
        {key128, 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {key128, 16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {key128, 240, "065902e4b620f6cc36c8589f66432f2b"},
        {key128, 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    };
    for (const Case &c : cases) {
        Rc4State rc4;
        rc4Key(&rc4, c.key.data(), (uint32_t)c.key.size());
        // Applying the cipher to throwaway bytes is how the state reaches the offset; at offset 0
        // this is a call of length 0.
        std::vector<uint8_t> skipped(c.offset, 0);
        rc4Apply(&rc4, skipped.data(), c.offset);
        // Zero XOR keystream is the keystream itself, so the block must start zeroed.
        uint8_t block[16] = {};
        rc4Apply(&rc4, block, 16);
        EXPECT_EQ(hex(block, 16), c.keystream) << c.key.size() * 8 << "-bit key at " << c.offset;
    }
}

// The keystream carries on across calls and is XORed into what is there.
TEST(Rc4, ApplyContinuesAndCombines) {
    const uint8_t key[] = {1, 2, 3, 4, 5};
    Rc4State whole, pieces;
    rc4Key(&whole, key, 5);
    rc4Key(&pieces, key, 5);
    uint8_t a[32], b[32];
    for (int k = 0; k < 32; ++k) a[k] = b[k] = (uint8_t)(k * 7);
    rc4Apply(&whole, a, 32);
    rc4Apply(&pieces, b, 3);
    // A call of length 0 must leave the position alone, or the 29 bytes after it would differ from
    // the whole run.
    rc4Apply(&pieces, b + 3, 0);
    rc4Apply(&pieces, b + 3, 29);
    EXPECT_EQ(memcmp(a, b, 32), 0);
    // The keystream for this key starts b2 39, and the plain bytes were 0 and 7, so a[1] becomes
    // 0x3e.
    EXPECT_EQ(a[0], 0xb2 ^ 0);
    EXPECT_EQ(a[1], 0x39 ^ 7);
}

}  // namespace
