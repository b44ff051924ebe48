// Digest answers with the engine's hashes: the response of RFC 7616's own
// examples, and the authorization line that carries it.
#include <gtest/gtest.h>

#include <string>

#include "records.h"

namespace {

// RFC 7616, 3.9.1: Mufasa's answer to a request for /dir/index.html.
DigestChallenge rfcChallenge(uint8_t algorithm) {
    DigestChallenge challenge{};
    // session is left alone here: the standard's examples use the plain algorithms, and the test
    // turns the -sess variant on itself.
    challenge.algorithm = algorithm;
    snprintf(challenge.realm, sizeof challenge.realm, "http-auth@example.org");
    snprintf(challenge.nonce, sizeof challenge.nonce, "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v");
    snprintf(challenge.opaque, sizeof challenge.opaque, "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS");
    challenge.hasOpaque = true;
    return challenge;
}

DigestAnswer rfcAnswer() {
    // The 1 is the nonce count, which enters the hash as nc=00000001.
    DigestAnswer answer{"Mufasa", "Circle of Life", "GET", "/dir/index.html", 1, ""};
    // The response covers the client nonce, so the published value comes out only with the
    // example's own nonce.
    snprintf(answer.clientNonce, sizeof answer.clientNonce, "%s",
             "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
    return answer;
}

TEST(Digest, TheResponsesOfTheStandardsExamples) {
    struct Case {
        uint8_t algorithm;
        const char *response;
    } cases[] = {
        {DIGEST_MD5, "8ca523f5e9506fed4657c9700eebdbec"},
        {DIGEST_SHA256, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
    };
    for (const Case &c : cases) {
        DigestChallenge challenge = rfcChallenge(c.algorithm);
        DigestAnswer answer = rfcAnswer();
        // The extra byte holds the terminating zero that the string comparison needs.
        char response[DIGEST_HEX_MAX + 1];
        ASSERT_TRUE(digestResponse(&challenge, &OPENSSL_DIGEST_ENGINE, &answer, response));
        EXPECT_STREQ(response, c.response);
        // The -sess variant binds the client nonce into the secret.
        challenge.session = true;
        // Nothing but the session flag has changed, so a different response can come only from it.
        // The value itself is not compared with a known one.
        char sessionResponse[DIGEST_HEX_MAX + 1];
        ASSERT_TRUE(digestResponse(&challenge, &OPENSSL_DIGEST_ENGINE, &answer, sessionResponse));
        EXPECT_STRNE(sessionResponse, c.response);
    }
}

// The engine's hash with a fixed client nonce, so the line can be compared.
bool fixedRandom(uint8_t *bytes, size_t length) {
    // Sixteen bytes give a0, a1 and so on up to af, which is the cnonce in the expected line
    // below.
    for (size_t i = 0; i < length; i++) bytes[i] = (uint8_t)(0xa0 + i);
    return true;
}
// Reports failure and leaves the buffer untouched.
bool noRandom(uint8_t *, size_t) { return false; }

TEST(Digest, TheAuthorizationLineQuotesWhatItRepeats) {
    const DigestEngine engine{OPENSSL_DIGEST_ENGINE.hash, fixedRandom};
    DigestChallenge challenge = rfcChallenge(DIGEST_SHA256);
    snprintf(challenge.realm, sizeof challenge.realm, "a \"quoted\" \\ realm");
    // The opaque text stays in its field, but with the flag off the expected line has no opaque
    // parameter.
    challenge.hasOpaque = false;
    // For CONNECT the uri is the destination's host and port. The count 2 appears as nc=00000002.
    DigestAnswer answer{"al\"ice", "pw", "CONNECT", "dest.example:443", 2, ""};
    char header[1024];
    size_t length = 0;
    ASSERT_TRUE(digestAuthorization(&challenge, &engine, &answer, header, sizeof header, &length));
    char response[DIGEST_HEX_MAX + 1];
    // This has to follow digestAuthorization: the line's response covers the client nonce drawn
    // there, so the two agree only once answer holds that nonce.
    ASSERT_TRUE(digestResponse(&challenge, &engine, &answer, response));
    EXPECT_EQ(std::string(header, length),
              "Proxy-Authorization: Digest username=\"al\\\"ice\", "
              "realm=\"a \\\"quoted\\\" \\\\ realm\", "
              "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", uri=\"dest.example:443\", "
              "algorithm=SHA-256, qop=auth, nc=00000002, "
              "cnonce=\"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\", response=\"" + std::string(response) +
                  "\"\r\n");

    // What would end the header line, or cannot be made, gives no line.
    DigestAnswer broken{"ali\r\nX-Evil: 1", "pw", "CONNECT", "dest.example:443", 1, ""};
    // The CR LF in the user name would end the line early and make X-Evil a header of its own.
    EXPECT_FALSE(digestAuthorization(&challenge, &engine, &broken, header, sizeof header, &length));
    const DigestEngine withoutRandom{OPENSSL_DIGEST_ENGINE.hash, noRandom};
    // The same answer gave a line above, so only the failing random source can be the cause here.
    EXPECT_FALSE(digestAuthorization(&challenge, &withoutRandom, &answer, header, sizeof header,
                                     &length));
    // 100 bytes cannot hold the line: the nonce's 44 characters and the 64 hex digits of a SHA-256
    // response already make 108.
    EXPECT_FALSE(digestAuthorization(&challenge, &engine, &answer, header, 100, &length));
}

}  // namespace
