// The pin list both toolkits and the client read: what is accepted, why the
// rest is refused, and the reason a key that matches no pin leaves.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "base64.h"
#include "failure_reason.h"
#include "pin_list.h"

namespace {

// The digest 00 01 ... 1f and its pin.
constexpr char COUNTING_PIN[] = "sha256//AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// Thirty-two zero bytes take 43 characters of 'A' and one '=': ten groups of 3 bytes give 40, and
// the last 2 bytes give 3 more and the padding.
const std::string ZERO_PIN = "sha256//" + std::string(43, 'A') + "=";

// One parse's outcome, with the fault copied into a string so that it outlives the buffer the
// parser wrote to.
struct Parsed {
    bool accepted;
    PinList list;
    std::string fault;
};

// The fault buffer starts unset and is copied whatever the result, so the parser has to leave a
// terminated text there on acceptance too; the accepted cases expect "".
Parsed parse(const std::string &text) {
    Parsed out;
    out.list.count = 7;  // to see that a refusal leaves the list as it was
    char fault[PIN_FAULT_SIZE];
    out.accepted = pinListParse(text.c_str(), &out.list, fault, sizeof fault);
    out.fault = fault;
    return out;
}

// Puts ';' between the pins and none at the end, since a trailing ';' makes an empty entry, which
// is refused. Any count below 2 gives the pin once.
std::string repeated(const std::string &pin, int times) {
    std::string list = pin;
    for (int i = 1; i < times; i++) list += ";" + pin;
    return list;
}

TEST(PinList, AcceptsOnlyFullSha256PinsAndSaysWhyNot) {
    const std::string prefixFault = "does not begin with sha256//";
    const std::string shapeFault = "is not 44 characters of base64 (32 bytes) after sha256//";
    // Each fault is a part of the message to look for, so a case quotes the entry only where the
    // quoting itself is tested. The last case shows how a long entry is cut: "sha256//" and 52 of
    // the 80 'B's, 60 characters in all, then "...".
    const struct {
        std::string text;
        uint32_t count;         // of an accepted list
        std::string fault;      // "" for an accepted list
    } cases[] = {
        {"", 0, ""},
        {COUNTING_PIN, 1, ""},
        {ZERO_PIN + ";" + COUNTING_PIN, 2, ""},
        {repeated(ZERO_PIN, 32), 32, ""},
        {repeated(ZERO_PIN, 33), 0, "more than 32 pins"},
        {std::string(43, 'A') + "=", 0, "'" + std::string(43, 'A') + "=' " + prefixFault},
        {"sha1//" + std::string(27, 'A') + "=", 0, prefixFault},
        {"SHA256//" + std::string(43, 'A') + "=", 0, prefixFault},
        {"sha256/", 0, "'sha256/' " + prefixFault},
        {"sha256//" + std::string(42, 'A') + "=", 0, shapeFault},    // 43 characters
        {"sha256//" + std::string(44, 'A') + "=", 0, shapeFault},    // 45
        {"sha256//" + std::string(42, 'A') + "==", 0, shapeFault},   // 31 bytes, padded out
        {"sha256//" + std::string(44, 'A'), 0, shapeFault},          // 33 bytes, no padding
        {"sha256//" + std::string(42, 'A') + "*=", 0, shapeFault},   // outside the alphabet
        {"sha256//" + std::string(21, 'A') + " " + std::string(21, 'A') + "=", 0, shapeFault},
        {"sha256//=" + std::string(42, 'A') + "=", 0, shapeFault},   // '=' before the end
        {ZERO_PIN + " ", 0, shapeFault},
        {ZERO_PIN + ";", 0, "'' " + prefixFault},                    // a trailing ';'
        {";" + ZERO_PIN, 0, "'' " + prefixFault},
        {ZERO_PIN + ";;" + ZERO_PIN, 0, "'' " + prefixFault},        // an empty entry
        {ZERO_PIN + ";x", 0, "'x' " + prefixFault},                  // the faulty entry is quoted
        {"sha256//" + std::string(80, 'B'), 0, "'sha256//" + std::string(52, 'B') + "...' " + shapeFault},
    };
    for (const auto &c : cases) {
        Parsed got = parse(c.text);
        EXPECT_EQ(got.accepted, c.fault.empty()) << c.text;
        if (c.fault.empty()) {
            EXPECT_EQ(got.list.count, c.count) << c.text;
            EXPECT_EQ(got.fault, "") << c.text;
        } else {
            EXPECT_NE(got.fault.find(c.fault), std::string::npos) << c.text << " -> " << got.fault;
            // The 7 that parse() put there must still stand, so a refused list cannot replace one
            // already in use with a part of itself.
            EXPECT_EQ(got.list.count, 7u) << c.text;
        }
    }
}

TEST(PinList, ReadsTheDigestsInOrder) {
    // The two digests differ, so a parser that swapped or repeated entries would fail one of the
    // comparisons.
    Parsed got = parse(ZERO_PIN + ";" + COUNTING_PIN);
    ASSERT_TRUE(got.accepted);
    uint8_t zero[PIN_DIGEST_SIZE] = {}, counting[PIN_DIGEST_SIZE];
    for (size_t i = 0; i < PIN_DIGEST_SIZE; i++) counting[i] = (uint8_t)i;
    EXPECT_EQ(memcmp(got.list.digests[0], zero, PIN_DIGEST_SIZE), 0);
    EXPECT_EQ(memcmp(got.list.digests[1], counting, PIN_DIGEST_SIZE), 0);
}

TEST(PinList, AcceptsAKeyOnlyWhenAPinIsItAndGivesTheKeysOwnPinWhenNot) {
    uint8_t counting[PIN_DIGEST_SIZE], other[PIN_DIGEST_SIZE];
    // Bytes of 0xee encode as "7u7u...": their bits split into sixes as 59, 46, 59, 46, which
    // base64 writes as '7' and 'u'. The case with a null subject looks for that beginning.
    for (size_t i = 0; i < PIN_DIGEST_SIZE; i++) counting[i] = (uint8_t)i, other[i] = 0xee;
    const std::string wrongKey = "the public key of CN=server.test is " + std::string(COUNTING_PIN) +
                                 ", none of the 2 pinned keys";
    // An empty list accepts whatever the key is, even one that could not be read (a null digest);
    // with a pin in the list a null digest is refused. The same pin given twice counts as 2 in the
    // reason, and an empty or null subject is replaced by "the server's certificate".
    const struct {
        std::string pins;
        const uint8_t *digest;  // null: the key could not be read
        const char *subject;
        bool accepted;
        std::string reason;     // of a refusal
    } cases[] = {
        {"", counting, "CN=server.test", true, ""},
        {"", nullptr, "CN=server.test", true, ""},
        {ZERO_PIN + ";" + COUNTING_PIN, counting, "CN=server.test", true, ""},
        {ZERO_PIN + ";" + ZERO_PIN, counting, "CN=server.test", false, wrongKey},
        {ZERO_PIN, counting, "", false,
         "the public key of the server's certificate is " + std::string(COUNTING_PIN) + ", not the pinned key"},
        {ZERO_PIN, other, nullptr, false, "the server's certificate is sha256//7u7u"},
        {ZERO_PIN, nullptr, "CN=server.test", false, "could not be read to compare it with the pins"},
    };
    for (const auto &c : cases) {
        Parsed got = parse(c.pins);
        ASSERT_TRUE(got.accepted) << c.pins;
        // The reason outlasts the call that set it, so without this a refusal in one case would
        // show up in the next one that accepts.
        failureReasonClear();
        EXPECT_EQ(pinListAccepts(&got.list, c.digest, c.subject), c.accepted) << c.pins;
        std::string reason = failureReasonText();
        if (c.accepted) EXPECT_EQ(reason, "") << c.pins;
        else EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

TEST(Base64, DecodesWhatItEncodesAndRefusesTheRest) {
    // Lengths 0 to 5 go through every remainder of a division by 3, so through no, one and two '='
    // of padding. The first bytes bring in the two characters that are neither letters nor digits:
    // fb ff 00 encodes as "+/8A".
    const unsigned char bytes[] = {0xfb, 0xff, 0x00, 0x7f, 0x80};
    for (size_t length = 0; length <= sizeof bytes; length++) {
        char text[16];
        base64Encode(bytes, length, text);
        unsigned char back[8];
        // No case has this length, so a decoder that returns true without setting the length is
        // caught, also for the empty text.
        size_t decoded = 99;
        ASSERT_TRUE(base64Decode(text, strlen(text), back, sizeof back, &decoded)) << text;
        EXPECT_EQ(decoded, length) << text;
        EXPECT_EQ(memcmp(back, bytes, length), 0) << text;
    }
    // Lengths that are no multiple of four, too much padding, '=' before the end, a space, the '-'
    // and '_' of the URL alphabet, and a line end after a whole group.
    const char *refused[] = {"A", "AAA", "AAAAA", "A===", "====", "=AAA", "AA=A", "AA A", "AA-_", "AAAA\n"};
    for (const char *text : refused) {
        unsigned char back[8];
        size_t decoded = 0;
        EXPECT_FALSE(base64Decode(text, strlen(text), back, sizeof back, &decoded)) << text;
    }
    // "AAAA" is well formed and decodes to 3 bytes, so only the size of the buffer can be the
    // reason for this refusal.
    unsigned char small[2];
    size_t decoded = 0;
    EXPECT_FALSE(base64Decode("AAAA", 4, small, sizeof small, &decoded)) << "3 bytes into 2";
}

}  // namespace
