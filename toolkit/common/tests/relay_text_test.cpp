// The gateway's answer, the credentials' text forms: pure text work of the
// relay library.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "base64.h"
#include "relay_answer.h"
#include "relay_credentials.h"

namespace {

// keepsConnection: whether a 407 like it could be answered on the same connection.
struct AnswerCase {
    const char *text;
    // Whether the parser takes the answer; when false, the fields after it are not compared.
    bool valid;
    int32_t status;
    bool keepsConnection;
    // Whether the answer offers the Basic scheme, in any letter case and at any place among the
    // challenges.
    bool basic;
};

TEST(RelayAnswer, ParsesTheStatusLineAndTheHeadersThatMatter) {
    // A connection is kept only where the end of the body is known from a Content-Length and no
    // "Connection: close" is there; the chunked answer and the one without a length are not kept.
    // The status is exactly three digits, so 20 and 2000 are both refused, while the reason phrase
    // may be missing and lines may end in a bare line feed.
    const AnswerCase cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", true, 200, false, false},
        {"HTTP/1.0 200\r\n\r\n", true, 200, false, false},
        {"HTTP/1.1 204 whatever reason\nX: y\nContent-Length: 0\n\n", true, 204, true, false},
        {"HTTP/1.1 2000 OK\r\n\r\n", false, 0, false, false},
        {"HTTP/1.1 20 OK\r\n\r\n", false, 0, false, false},
        {"HTTP/2 200\r\n\r\n", false, 0, false, false},
        {"ICY 200 OK\r\n\r\n", false, 0, false, false},
        {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", false, 0, false, false},
        {"HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\nContent-Length: 5\r\n\r\n",
         true, 407, true, true},
        {"HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\nConnection: close\r\n\r\n",
         true, 407, false, true},
        {"HTTP/1.1 407 Auth\r\nproxy-authenticate: Digest realm=\"r\", basic realm=\"r\"\r\n"
         "Connection: close\r\n\r\n", true, 407, false, true},
        {"HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basicish\r\nContent-Length: 0\r\n\r\n", true, 407,
         true, false},
        // Basic in a parameter of another scheme is no offer of Basic.
        {"HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest realm=\"no basic here\", qop=auth\r\n"
         "Connection: close\r\n\r\n", true, 407, false, false},
        // Each header holds challenges of its own.
        {"HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"r\"\r\n"
         "Connection: close\r\n\r\n", true, 407, false, true},
        {"HTTP/1.1 407 Auth\r\nTransfer-Encoding: chunked\r\n\r\n", true, 407, false, false},
        {"HTTP/1.1 407 Auth\r\nContent-Length: 12x\r\n\r\n", false, 0, false, false},
        {"HTTP/1.1 407 Auth\r\n\r\n", true, 407, false, false},  // body runs to the close
    };
    for (const AnswerCase &c : cases) {
        size_t length = strlen(c.text);
        // Every text ends with its blank line, so the header's end is the whole length, also for
        // the answers the parser then refuses.
        EXPECT_EQ(relayHeaderEnd((const uint8_t *)c.text, length), length) << c.text;
        RelayAnswer answer;
        ASSERT_EQ(parseRelayAnswer((const uint8_t *)c.text, length, &answer), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(answer.statusCode, c.status) << c.text;
        EXPECT_EQ(relayKeepsConnection(&answer), c.keepsConnection) << c.text;
        EXPECT_EQ(answer.schemes.basic, c.basic) << c.text;
    }
    // Fifteen characters and one line end make 17 bytes with no blank line yet: 0 says that the
    // header is incomplete. With the blank line the header is 19 bytes, and the "abc" behind it is
    // not counted.
    EXPECT_EQ(relayHeaderEnd((const uint8_t *)"HTTP/1.1 200 OK\r\n", 17), 0u);
    EXPECT_EQ(relayHeaderEnd((const uint8_t *)"HTTP/1.1 200 OK\r\n\r\nabc", 22), 19u);
}

TEST(RelayCredentials, WideTextBecomesUtf8AndBrokenPairsAreRefused) {
    char out[16];
    size_t length = 0;
    // One character for each UTF-8 length, 1 + 2 + 3 + 4 = 10 bytes. The pair D83D DE00 is one
    // character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    const uint16_t text[] = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    ASSERT_TRUE(wideToUtf8(text, out, sizeof out, &length));
    EXPECT_EQ(std::string(out, length), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The first half of a pair followed by a letter stands for no character, and the whole text is
    // refused.
    const uint16_t broken[] = {'a', 0xD83D, 'b', 0};
    EXPECT_FALSE(wideToUtf8(broken, out, sizeof out, &length));
    // Four letters make 4 bytes of UTF-8 and still do not fit a buffer of 4: the text has to be
    // shorter than the buffer.
    const uint16_t tooLong[] = {'a', 'b', 'c', 'd', 0};
    EXPECT_FALSE(wideToUtf8(tooLong, out, 4, &length));
}

// Every padding case, and bytes above 0x7F (credentials are UTF-8).
TEST(Base64, EncodesWithPaddingAndHighBytes) {
    const struct {
        const char *plain;
        const char *encoded;
    } cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"alice:s3cret", "YWxpY2U6czNjcmV0"},
        {"\xC3\xA9:\xFF\xFE", "w6k6//4="},
    };
    for (const auto &c : cases) {
        size_t length = strlen(c.plain);
        char out[64];
        // With the buffer full of '#', a missing terminating zero shows as extra characters in the
        // comparison, also for the empty text.
        memset(out, '#', sizeof out);
        // The length leaves out the terminating zero, so a buffer needs one byte more: 1 to 3
        // bytes give 4, and 5 give 8.
        ASSERT_EQ(base64Length(length), strlen(c.encoded)) << c.plain;
        base64Encode((const unsigned char *)c.plain, length, out);
        EXPECT_STREQ(out, c.encoded) << c.plain;
    }
}

}  // namespace
