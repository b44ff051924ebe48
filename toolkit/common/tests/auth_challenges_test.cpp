// The challenges of Proxy-Authenticate: schemes are whole tokens at the start
// of a challenge, never words inside parameters or quoted texts.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "auth_challenges.h"

namespace {

struct ChallengeCase {
    const char *value;
    bool basic;
    const char *names;
};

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
        offeredSchemesClear(&offered);
        parseChallenges(c.value, strlen(c.value), &offered);
        EXPECT_EQ(offered.basic, c.basic) << c.value;
        EXPECT_STREQ(offered.names, c.names) << c.value;
    }
}

TEST(AuthChallenges, AListTooLongForTheReasonIsCutBetweenNames) {
    std::string value;
    for (int i = 0; i < 40; i++) value += "Scheme" + std::to_string(i) + ", ";
    value += "Basic";
    OfferedSchemes offered;
    offeredSchemesClear(&offered);
    parseChallenges(value.data(), value.size(), &offered);
    EXPECT_TRUE(offered.basic);  // found even past the cut
    EXPECT_TRUE(offered.cut);
    EXPECT_LE(offered.length, OFFERED_SCHEMES_TEXT_MAX);
    EXPECT_EQ(strlen(offered.names), offered.length);
    EXPECT_EQ(std::string(offered.names).rfind("Scheme", 0), 0u);
    EXPECT_NE(offered.names[offered.length - 1], ' ');
}

// Digest challenges: the one kept is the strongest usable one, with its
// values unquoted; one that cannot be answered is never kept.
struct DigestCase {
    const char *name;
    std::vector<std::string> headers;  // one parseChallenges call each
    uint8_t algorithm;                 // DIGEST_NONE: nothing kept
    bool session = false;
    const char *realm = "";
    const char *nonce = "";
    const char *opaque = nullptr;      // null: none
    bool stale = false;
};

TEST(AuthChallenges, TheBestUsableDigestChallengeIsKept) {
    const std::string longNonce(DIGEST_VALUE_MAX + 1, 'n');
    const DigestCase cases[] = {
        {.name = "squid's",
         .headers = {"Digest realm=\"relay\", nonce=\"abc/+=\", qop=\"auth\", stale=false"},
         .algorithm = DIGEST_MD5, .realm = "relay", .nonce = "abc/+="},
        {.name = "SHA-256 before MD5, in either order",
         .headers = {"Digest realm=\"a\", nonce=\"1\", qop=\"auth\", algorithm=MD5, "
                     "Digest realm=\"b\", nonce=\"2\", qop=\"auth\", algorithm=SHA-256"},
         .algorithm = DIGEST_SHA256, .realm = "b", .nonce = "2"},
        {.name = "across two headers",
         .headers = {"Digest realm=\"b\", nonce=\"2\", qop=auth, algorithm=sha-256-SESS",
                     "Digest realm=\"a\", nonce=\"1\", qop=\"auth\""},
         .algorithm = DIGEST_SHA256, .session = true, .realm = "b", .nonce = "2"},
        {.name = "escapes, opaque, stale and a Basic beside it",
         .headers = {"Basic realm=\"x\", Digest realm=\"say \\\"hi\\\"\", nonce=n, "
                     "opaque=\"o, p\", qop=\"auth-int, auth\", STALE=TRUE"},
         .algorithm = DIGEST_MD5, .realm = "say \"hi\"", .nonce = "n", .opaque = "o, p",
         .stale = true},
        {.name = "qop auth-int alone", .headers = {"Digest realm=r, nonce=n, qop=\"auth-int\""},
         .algorithm = DIGEST_NONE},
        {.name = "no qop (the old form)", .headers = {"Digest realm=r, nonce=n"},
         .algorithm = DIGEST_NONE},
        {.name = "no nonce", .headers = {"Digest realm=r, qop=auth"}, .algorithm = DIGEST_NONE},
        {.name = "an algorithm not answered",
         .headers = {"Digest realm=r, nonce=n, qop=auth, algorithm=SHA-512-256"},
         .algorithm = DIGEST_NONE},
        {.name = "a nonce too long", .headers = {"Digest realm=r, qop=auth, nonce=" + longNonce},
         .algorithm = DIGEST_NONE},
        {.name = "a control character", .headers = {"Digest realm=\"a\tb\", nonce=n, qop=auth"},
         .algorithm = DIGEST_NONE},
        {.name = "a realm given twice",
         .headers = {"Digest realm=a, realm=b, nonce=n, qop=auth"}, .algorithm = DIGEST_NONE},
        {.name = "parameters of another scheme",
         .headers = {"Newauth realm=r, nonce=n, qop=auth"}, .algorithm = DIGEST_NONE},
    };
    for (const DigestCase &c : cases) {
        SCOPED_TRACE(c.name);
        OfferedSchemes offered;
        offeredSchemesClear(&offered);
        for (const std::string &header : c.headers)
            parseChallenges(header.data(), header.size(), &offered);
        const DigestChallenge &digest = offered.digest;
        EXPECT_EQ(digest.algorithm, c.algorithm);
        if (c.algorithm == DIGEST_NONE) continue;
        EXPECT_EQ(digest.session, c.session);
        EXPECT_STREQ(digest.realm, c.realm);
        EXPECT_STREQ(digest.nonce, c.nonce);
        EXPECT_EQ(digest.hasOpaque, c.opaque != nullptr);
        if (c.opaque != nullptr) {
            EXPECT_STREQ(digest.opaque, c.opaque);
        }
        EXPECT_EQ(digest.stale, c.stale);
    }
}

}  // namespace
