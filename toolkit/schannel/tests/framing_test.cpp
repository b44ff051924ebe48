// The SChannel toolkit's engine-free parts: where the record in progress
// ends, the DNS names of an alternative-name extension, a bundle's
// certificate blocks.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "alternative_names.h"
#include "pem_blocks.h"
#include "record_framing.h"

namespace {

std::vector<uint8_t> record(uint8_t type, size_t length) {
    std::vector<uint8_t> bytes = {type, 3, 3, (uint8_t)(length >> 8), (uint8_t)length};
    bytes.resize(RECORD_HEADER_BYTES + length, 0xAB);
    return bytes;
}

TEST(RecordFraming, ReadsNeverPastTheRecordInProgress) {
    std::vector<uint8_t> two = record(23, 300);
    std::vector<uint8_t> alert = record(RECORD_TYPE_ALERT, 26);
    two.insert(two.end(), alert.begin(), alert.end());
    const struct {
        size_t used;
        size_t end;
    } cases[] = {
        {0, 0},          // nothing held: on a boundary
        {3, 5},          // inside the first header
        {5, 305},        // the header read, the body pending
        {200, 305},
        {305, 305},      // one whole record
        {306, 310},      // the next header begun
        {310, 336},
        {336, 336},
    };
    for (const auto &c : cases) EXPECT_EQ(pendingRecordEnd(two.data(), c.used), c.end) << c.used;
    EXPECT_EQ(firstRecordLength(two.data(), 304), 0u);
    EXPECT_EQ(firstRecordLength(two.data(), 305), 305u);
    EXPECT_EQ(firstRecordLength(two.data(), two.size()), 305u);
    // The largest length a header can claim is beyond any buffer: the
    // caller refuses it instead of reading it.
    std::vector<uint8_t> huge = {23, 3, 3, 0xFF, 0xFF};
    EXPECT_GT(pendingRecordEnd(huge.data(), huge.size()), RECORD_MAX);
}

struct Names {
    std::vector<std::string> found;
    size_t stopAfter = 100;
};

bool collect(const uint8_t *name, size_t length, void *state) {
    Names *names = (Names *)state;
    names->found.emplace_back((const char *)name, length);
    return names->found.size() >= names->stopAfter;
}

std::vector<uint8_t> element(uint8_t tag, const std::string &content) {
    std::vector<uint8_t> bytes = {tag};
    if (content.size() < 128) {
        bytes.push_back((uint8_t)content.size());
    } else {
        bytes.push_back(0x81);
        bytes.push_back((uint8_t)content.size());
    }
    bytes.insert(bytes.end(), content.begin(), content.end());
    return bytes;
}

std::string joined(const std::vector<std::vector<uint8_t>> &parts) {
    std::string out;
    for (const auto &part : parts) out.append(part.begin(), part.end());
    return out;
}

TEST(AlternativeNames, EveryDnsNameWithItsExactBytesAndNothingElse) {
    const std::string cut("www.example.test\0.evil.test", 27);
    std::string longName(150, 'a');
    std::vector<uint8_t> der = element(0x30, joined({
        element(0x82, "www.example.test"),
        element(0x87, std::string("\x7f\0\0\x01", 4)),  // an IP address
        element(0x81, "someone@example.test"),         // an e-mail address
        element(0x82, cut),
        element(0x82, longName),                       // a long-form length
    }));
    Names names;
    ASSERT_TRUE(forEachDnsName(der.data(), der.size(), collect, &names));
    ASSERT_EQ(names.found.size(), 3u);
    EXPECT_EQ(names.found[0], "www.example.test");
    EXPECT_EQ(names.found[1], cut);  // the zero and what follows it stay
    EXPECT_EQ(names.found[2], longName);

    Names first;
    first.stopAfter = 1;
    ASSERT_TRUE(forEachDnsName(der.data(), der.size(), collect, &first));
    EXPECT_EQ(first.found.size(), 1u);
}

TEST(AlternativeNames, MalformedDerIsRefusedWithoutReadingPastIt) {
    std::vector<uint8_t> good = element(0x30, joined({element(0x82, "a.test")}));
    std::vector<std::vector<uint8_t>> bad = {
        {},
        {0x30},
        {0x31, 0x00},                              // not a sequence
        {0x30, 0x05, 0x82, 0x10, 'a', 'b', 'c'},   // a name longer than its sequence
        {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},      // a length past the end
        {0x30, 0x80},                              // indefinite length
        {0x30, 0x85, 1, 0, 0, 0, 0},               // a five-byte length
    };
    for (const auto &der : bad) {
        Names names;
        EXPECT_FALSE(forEachDnsName(der.data(), der.size(), collect, &names)) << der.size();
        EXPECT_TRUE(names.found.empty());
    }
    // Cut anywhere, the good sequence is refused too.
    for (size_t length = 0; length < good.size(); length++) {
        Names names;
        EXPECT_FALSE(forEachDnsName(good.data(), length, collect, &names)) << length;
    }
}

void countBlock(const char *block, size_t length, void *state) {
    ((std::vector<std::string> *)state)->emplace_back(block, length);
}

TEST(PemBlocks, EachCertificateOfABundleAndNothingElse) {
    const std::string a = "-----BEGIN CERTIFICATE-----\nQUFB\n-----END CERTIFICATE-----";
    const std::string b = "-----BEGIN CERTIFICATE-----\r\nQkJC\r\n-----END CERTIFICATE-----";
    const std::string text = "# a comment\n" + a +
                             "\n-----BEGIN PRIVATE KEY-----\nS0VZ\n-----END PRIVATE KEY-----\n"
                             "-----BEGIN CERTIFICATE-----\nbroken, no end\n" + b +
                             "\ntrailing text\n-----BEGIN CERTIFICATE-----\nQ0ND";
    std::vector<std::string> blocks;
    EXPECT_EQ(forEachCertificateBlock(text.data(), text.size(), countBlock, &blocks), 2u);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], a);
    EXPECT_EQ(blocks[1], b);
    EXPECT_EQ(forEachCertificateBlock("", 0, countBlock, &blocks), 0u);
}

}  // namespace
