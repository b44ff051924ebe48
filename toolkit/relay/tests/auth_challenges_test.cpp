// The challenges of Proxy-Authenticate: schemes are whole tokens at the start
// of a challenge, never words inside parameters or quoted texts.
#include <gtest/gtest.h>
#include <string.h>

#include "auth_challenges.h"

namespace {

// Feeds Proxy-Authenticate values to parseChallenges and checks what gathers in one
// OfferedSchemes: whether Basic is offered, the scheme names kept for the failure reason, and the
// single Digest challenge worth answering. A parse adds to the result and does not reset it, so
// offeredSchemesClear has to run once before the first header, and several headers may follow. Two
// tests walk tables of cases; the third builds a list too long for the names text.
struct ChallengeCase {
    const char *value;
    bool basic;
    // The names keep the gateway's spelling, are joined with ", " and list a repeated scheme once;
    // the text is empty when nothing parses as a scheme.
    const char *names;
};

// A scheme counts only where a challenge can begin. In `Digest realm="x", basic realm="y"` the
// second comma is followed by a token and a space, so basic is an offer; in "Digest nonce=Basic"
// the word is a parameter's value, and in "realm=basic" the leading token is a parameter name,
// which leaves the names empty.
TEST(AuthChallenges, OnlyAChallengesSchemeOffersBasic) {
    const ChallengeCase cases[] = {
        {"Basic realm=\"relay\"", true, "Basic"},
        {"basic", true, "basic"},
        {"BASIC realm=x", true, "BASIC"},
        {"Digest realm=\"basic\", qop=\"auth\"", false, "Digest"},
        {"Digest realm=\"x\", basic realm=\"y\"", true, "Digest, basic"},
        {"Digest realm=\"a, Basic b\"", false, "Digest"},
        {"Digest realm=\"the basic realm\"", false, "Digest"},
        {"Digest realm=\"a \\\", Basic b\"", false, "Digest"},  // an escaped quote stays inside
        {"Digest nonce=Basic", false, "Digest"},
        {"Digest basic=1", false, "Digest"},
        {"Negotiate YmFzaWM=, NTLM", false, "Negotiate, NTLM"},
        {"Basicish realm=x", false, "Basicish"},
        {"XBasic", false, "XBasic"},
        {"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\"",
         true, "Newauth, Basic"},
        {" , ,Basic realm=x,,", true, "Basic"},
        {"Basic realm=\"unterminated, Digest", true, "Basic"},
        {"Digest realm=x, Digest realm=y", false, "Digest"},
        {"realm=basic", false, ""},
        {"\"Basic\"", false, ""},
        {"Basic\"x\"", false, ""},
        {"", false, ""},
    };
    for (const ChallengeCase &c : cases) {
        OfferedSchemes offered;
        // Without a fresh start for each case, Basic and the names found in the previous one would
        // carry over.
        offeredSchemesClear(&offered);
        parseChallenges(c.value, strlen(c.value), &offered);
        EXPECT_EQ(offered.basic, c.basic) << c.value;
        EXPECT_STREQ(offered.names, c.names) << c.value;
    }
}

TEST(AuthChallenges, AListTooLongForTheReasonIsCutBetweenNames) {
    std::string value;
    // Ten names of 7 characters and thirty of 8, each with its ", ", make 390 characters, and
    // Basic brings the list to 395. The cut is exercised only while OFFERED_SCHEMES_TEXT_MAX stays
    // below that.
    for (int i = 0; i < 40; i++) value += "Scheme" + std::to_string(i) + ", ";
    value += "Basic";
    OfferedSchemes offered;
    offeredSchemesClear(&offered);
    parseChallenges(value.data(), value.size(), &offered);
    EXPECT_TRUE(offered.basic);  // found even past the cut
    EXPECT_TRUE(offered.cut);
    EXPECT_LE(offered.length, OFFERED_SCHEMES_TEXT_MAX);
    // length has to match the terminated text, since gatewayRefused tests length for zero but
    // prints names.
    EXPECT_EQ(strlen(offered.names), offered.length);
    // rfind with position 0 can match only at the start, so this is a prefix test: the cut drops
    // names from the end and keeps the first.
    EXPECT_EQ(std::string(offered.names).rfind("Scheme", 0), 0u);
    // A cut right after a separator would leave a trailing space.
    EXPECT_NE(offered.names[offered.length - 1], ' ');
}

}  // namespace
