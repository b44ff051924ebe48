// The certificate name check, the server name indication and the chain.
#include <openssl/ssl.h>

#include "toolkit_fixture.h"

namespace {

void acceptOnly(SSL *ssl) { SSL_accept(ssl); }

struct NameCase {
    const char *name;
    const char *commonName;
    std::vector<std::string> alternativeNames;
    const char *expected;
    int32_t want;
};

// Printed by name: the raw bytes would include padding.
void PrintTo(const NameCase &c, std::ostream *out) { *out << c.name; }

class NameCheckTest : public ToolkitTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameCheckTest, HandshakeChecksTheCertificateName) {
    const NameCase &c = GetParam();
    TestCertificate certificate = authority->issue(c.commonName, c.alternativeNames);
    setExpected(c.expected);
    TlsPeer peer(certificate, acceptOnly);
    attach(peer);
    EXPECT_EQ(handshake(), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameCheckTest,
    ::testing::Values(
        NameCase{"AlternativeName", "other.test", {"DNS:a.test", "DNS:b.test"}, "b.test", 0},
        NameCase{"OtherLetterCase", "other.test", {"DNS:a.test"}, "A.Test", 0},
        NameCase{"NoAlternativeNameMatches", "b.test", {"DNS:a.test"}, "b.test", TK_NAME_MISMATCH},
        NameCase{"CommonNameWithoutAlternatives", "c.test", {}, "c.test", 0},
        NameCase{"CommonNameIgnoredBesideAlternatives", "c.test", {"DNS:a.test"}, "c.test",
                 TK_NAME_MISMATCH},
        NameCase{"AddressNamesAreNotDnsNames", "x.test", {"IP:127.0.0.1"}, "127.0.0.1",
                 TK_NAME_MISMATCH},
        NameCase{"EmptyNameMatchesNothing", "", {"DNS:a.test"}, "", TK_NAME_MISMATCH},
        NameCase{"TrailingDotDropped", "x.test", {"DNS:a.test"}, "a.test.", 0},
        NameCase{"WildcardNotExpanded", "x.test", {"DNS:*.example.test"}, "www.example.test",
                 TK_NAME_MISMATCH},
        NameCase{"LongerNameDiffers", "x.test", {"DNS:a.test"}, "a.test.org", TK_NAME_MISMATCH}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

TEST_F(ToolkitTest, TheExpectedNameIsReadWhenTheHandshakeStarts) {
    setExpected("nobody.test");
    TlsPeer peer(server, acceptOnly);
    attach(peer);
    setExpected("alt.test");  // changed by the library after registration
    EXPECT_EQ(handshake(), 0);
}

TEST_F(ToolkitTest, RemovingTheNameCheckKeepsTheChainCheck) {
    tk.setNameCheck(context, nullptr, nullptr);
    setExpected("nobody.test");
    {
        TlsPeer peer(server, acceptOnly);
        attach(peer);
        EXPECT_EQ(handshake(), 0);
        tk.sessionFree(&session);
    }
    TestAuthority stranger("stranger authority");
    TestCertificate foreign = stranger.issue("server.test", {"DNS:server.test"});
    TlsPeer peer(foreign, acceptOnly);
    attach(peer);
    EXPECT_EQ(handshake(), VARNEX_CERTIFICATE_UNTRUSTED);
}

TEST_F(ToolkitTest, UntrustedIssuerFailsEvenWhenTheNameMatches) {
    TestAuthority stranger("stranger authority");
    TestCertificate foreign = stranger.issue("server.test", {"DNS:server.test"});
    TlsPeer peer(foreign, acceptOnly);
    attach(peer);
    EXPECT_EQ(handshake(), VARNEX_CERTIFICATE_UNTRUSTED);
}

struct SniCase {
    const char *expected;
    const char *sent;
};

TEST_F(ToolkitTest, ServerNameIndicationCarriesOnlyDnsNames) {
    // A routine that accepts any name: only the indication is looked at here.
    tk.setNameCheck(context, [](const char *, const char *) -> int32_t { return 0; }, expected);
    const SniCase cases[] = {{"server.test", "server.test"}, {"server.test.", "server.test"},
                             {"127.0.0.1", ""}, {"::1", ""}, {"", ""}};
    for (const SniCase &c : cases) {
        setExpected(c.expected);
        TlsPeer peer(server, acceptOnly);
        attach(peer);
        handshake();
        tk.sessionFree(&session);
        EXPECT_EQ(peer.serverName, c.sent) << c.expected;
    }
}

}  // namespace
