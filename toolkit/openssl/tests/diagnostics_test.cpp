// What a host can show beside a status: the engine's reason for the thread's
// last failure and the facts of the peer its last handshake met.
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "toolkit_fixture.h"

namespace {

void acceptOnly(SSL *ssl) { SSL_accept(ssl); }

struct HandshakeCase {
    const char *name;
    const TestCertificate *certificate;
    const char *expected;    // the expected server name
    int32_t version = 1;     // SetProtocolVersion
    const char *group = "COM";  // SetCipherSuites
    PeerOptions peer = {};
    int32_t wantStatus;
    const char *wantReason;  // the whole reason
    // The peer's facts; empty where the handshake did not get to them.
    const char *wantSubject = "";
    const char *wantNames = "";
    const char *wantProtocol = "";
    const char *wantCipher = "";
};

// The cases run one after the other on one thread, alternating failures and
// successes, so a reason or a fact left over from the case before shows.
TEST_F(ToolkitTest, FailuresGiveTheEnginesReasonAndHandshakesThePeersFacts) {
    TestAuthority stranger("stranger authority");
    const TestCertificate expired = authority->issue("expired.test", {"DNS:expired.test"},
                                                     -3 * 86400, -86400);
    const TestCertificate foreign = stranger.issue("server.test", {"DNS:server.test"});
    // A name that would move a terminal's cursor if printed as it is.
    const TestCertificate hostile = authority->issue("hostile.test", {"DNS:evil\x1b[2J.test"});
    const HandshakeCase cases[] = {
        {.name = "expired", .certificate = &expired, .expected = "expired.test",
         .wantStatus = VARNEX_CERTIFICATE_UNTRUSTED,
         .wantReason = "certificate has expired (verify error 10 at depth 0, CN=expired.test)",
         .wantSubject = "CN=expired.test", .wantNames = "expired.test"},
        {.name = "success", .certificate = &server, .expected = "server.test",
         .wantStatus = 0, .wantReason = "", .wantSubject = "CN=server.test",
         .wantNames = "server.test, alt.test", .wantProtocol = "TLS 1.3",
         .wantCipher = "TLS_AES_256_GCM_SHA384"},
        {.name = "unknown issuer", .certificate = &foreign, .expected = "server.test",
         .wantStatus = VARNEX_CERTIFICATE_UNTRUSTED,
         .wantReason = "unable to get local issuer certificate (verify error 20 at depth 0, "
                       "CN=server.test)",
         .wantSubject = "CN=server.test", .wantNames = "server.test"},
        {.name = "TLS 1.2 success", .certificate = &server, .expected = "alt.test",
         .peer = {.maxVersion = TLS1_2_VERSION}, .wantStatus = 0, .wantReason = "",
         .wantSubject = "CN=server.test", .wantNames = "server.test, alt.test",
         .wantProtocol = "TLS 1.2", .wantCipher = "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"},
        {.name = "name mismatch", .certificate = &server, .expected = "wrong.test",
         .wantStatus = TK_NAME_MISMATCH,
         .wantReason = "the certificate is for server.test, alt.test, not for wrong.test",
         .wantSubject = "CN=server.test", .wantNames = "server.test, alt.test"},
        {.name = "control characters", .certificate = &hostile, .expected = "hostile.test",
         .wantStatus = TK_NAME_MISMATCH,
         .wantReason = "the certificate is for evil?[2J.test, not for hostile.test",
         .wantSubject = "CN=hostile.test", .wantNames = "evil?[2J.test"},
        {.name = "no common version", .certificate = &server, .expected = "server.test",
         .version = 0, .peer = {.maxVersion = TLS1_2_VERSION},
         .wantStatus = VARNEX_HANDSHAKE_FAILED, .wantReason = "tlsv1 alert protocol version"},
        {.name = "no common suite", .certificate = &server, .expected = "server.test",
         .group = "GOV", .peer = {.maxVersion = TLS1_2_VERSION,
                                  .cipherList = "ECDHE-ECDSA-CHACHA20-POLY1305"},
         .wantStatus = VARNEX_HANDSHAKE_FAILED, .wantReason = "sslv3 alert handshake failure"},
    };
    for (const HandshakeCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tk.setProtocolVersion(context, c.version, 0), 0);
        ASSERT_EQ(tk.setCipherSuites(context, c.group), 0);
        setExpected(c.expected);
        TlsPeer peer(*c.certificate, acceptOnly, c.peer);
        attach(peer);
        EXPECT_EQ(handshake(), c.wantStatus);
        EXPECT_STREQ(varnexLastFailureReason(), c.wantReason);
        const VarnexPeerFacts *facts = varnexLastPeerFacts();
        bool certificateSeen = c.wantSubject[0] != 0;
        EXPECT_STREQ(facts->subject, c.wantSubject);
        EXPECT_STREQ(facts->issuer, !certificateSeen             ? ""
                                    : c.certificate == &foreign ? "CN=stranger authority"
                                                                : "CN=brenvale test authority");
        EXPECT_STREQ(facts->dnsNames, c.wantNames);
        EXPECT_STREQ(facts->protocol, c.wantProtocol);
        EXPECT_STREQ(facts->cipher, c.wantCipher);
        EXPECT_EQ(facts->notAfter[0] != 0, certificateSeen);
        tk.sessionFree(&session);
    }
}

TEST_F(ToolkitTest, ExpiryIsShownAsUtcTime) {
    TestCertificate dated = authority->issue("dated.test", {"DNS:dated.test"});
    ASN1_TIME_set_string(X509_getm_notAfter(dated.certificate), "20991231235959Z");
    ASN1_TIME_set_string(X509_getm_notBefore(dated.certificate), "20240229120000Z");
    X509_sign(dated.certificate, authority->root.key, EVP_sha256());
    setExpected("dated.test");
    TlsPeer peer(dated, acceptOnly);
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    EXPECT_STREQ(varnexLastPeerFacts()->notBefore, "2024-02-29 12:00:00 UTC");
    EXPECT_STREQ(varnexLastPeerFacts()->notAfter, "2099-12-31 23:59:59 UTC");
}

// A record the peer never encrypted: the Read fails with the engine's words,
// and the handshake's facts stay for the host to show beside them.
TEST_F(ToolkitTest, AReadThatMeetsATlsErrorGivesTheEnginesReason) {
    TlsPeer peer(server, [](SSL *ssl) {
        if (SSL_accept(ssl) != 1) return;
        const char forged[] = "\x17\x03\x03\x00\x20" "0123456789abcdef0123456789abcdef";
        ::write(SSL_get_fd(ssl), forged, sizeof forged - 1);
        peerRead(ssl, 1);
    });
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    EXPECT_EQ(readUntil(1), VARNEX_PROTOCOL_ERROR);
    EXPECT_STREQ(varnexLastFailureReason(), "decryption failed or bad record mac");
    EXPECT_STREQ(varnexLastPeerFacts()->protocol, "TLS 1.3");
    // No close alert can follow a fatal error, and the Close says which one:
    // a host that reports after closing still shows the engine's words.
    EXPECT_EQ(tk.close(session, testNetWrite, io.record()), VARNEX_PROTOCOL_ERROR);
    EXPECT_STREQ(varnexLastFailureReason(), "no close alert can be sent: a TLS error stopped the "
                                            "session (decryption failed or bad record mac)");
}

// A peer that goes away has nothing to add to the transport status.
TEST_F(ToolkitTest, ATransportFailureHasNoReasonOfItsOwn) {
    TlsPeer peer(server, [](SSL *ssl) { peerRead(ssl, 0); });
    attach(peer);
    EXPECT_EQ(handshake(), TK_TRANSPORT_FAILED);
    EXPECT_STREQ(varnexLastFailureReason(), "");
    EXPECT_STREQ(varnexLastPeerFacts()->subject, "");
}

}  // namespace
