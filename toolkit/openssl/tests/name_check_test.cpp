// The certificate name check, the server name indication and the chain.
#include <openssl/ssl.h>
#include <string.h>

#include "dns_name.h"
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
        NameCase{"WildcardStandsForOneLabel", "x.test", {"DNS:*.example.test"},
                 "www.example.test", 0},
        NameCase{"WildcardCommonName", "*.example.test", {}, "www.example.test", 0},
        NameCase{"WildcardNeverForTwoLabels", "x.test", {"DNS:*.example.test"},
                 "a.www.example.test", TK_NAME_MISMATCH},
        NameCase{"LongerNameDiffers", "x.test", {"DNS:a.test"}, "a.test.org", TK_NAME_MISMATCH}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

// The wildcard rule on its own, with the library's way of comparing: the
// star's label is matched by the toolkit, the rest by the routine.
struct WildcardCase {
    const char *certificateName;
    const char *expected;
    bool matches;
};

TEST(WildcardName, TheStarIsOneWholeLeftMostLabelWithTwoLabelsBehindIt) {
    const WildcardCase cases[] = {
        {"*.x.test", "a.x.test", true},
        {"*.x.test", "A.X.TEST", true},        // letter case folds in the routine
        {"*.X.Test", "www-1.x.test", true},
        {"*.x.test", "a.b.x.test", false},     // exactly one label
        {"*.x.test", "x.test", false},         // never the bare domain
        {"*.x.test", ".x.test", false},        // nor an empty label
        {"*.x.test", "a.y.test", false},
        {"*.x.test", "a.x.test.org", false},
        {"f*.x.test", "foo.x.test", false},    // no partial labels
        {"*a.x.test", "ba.x.test", false},
        {"a.*.x.test", "a.b.x.test", false},   // only the left-most label
        {"*.*.test", "a.b.test", false},
        {"**.x.test", "a.x.test", false},
        {"*.com", "example.com", false},       // one label behind the star
        {"*.", "a.", false},
        {"*", "test", false},
        {"*.x..test", "a.x..test", false},
        {"*.0.0.1", "127.0.0.1", false},       // never an address
        {"*.x.test", "*.x.test", false},
    };
    for (const WildcardCase &c : cases)
        EXPECT_EQ(wildcardNameMatches(c.certificateName, c.expected, compareNames), c.matches)
            << c.certificateName << " against " << c.expected;
}

// The library's routine stops at the first blank, while the server name
// indication carries the whole text: the expected name must be a plain DNS
// name, or the handshake is refused before a byte goes out.
int32_t BV_CALL compareToTheFirstBlank(const char *first, const char *second) {
    size_t a = strcspn(first, " \t\n"), b = strcspn(second, " \t\n");
    return a == b && strncasecmp(first, second, a) == 0 ? 0 : TK_NAME_MISMATCH;
}

TEST_F(ToolkitTest, AnExpectedNameThatIsNoPlainDnsNameIsRefusedBeforeAnyByte) {
    tk.setNameCheck(context, compareToTheFirstBlank, expected);
    const std::string label63(63, 'a'), name253 = label63 + "." + label63 + "." + label63 + "." +
                                                  std::string(61, 'b');
    struct Case {
        std::string name;
        int32_t want;
    } cases[] = {
        {"server.test", 0},
        {"server.test.", 0},
        {"SERVER.test", 0},
        {"server.test other.test", VARNEX_UNUSABLE_SERVER_NAME},
        {"server.test\tx", VARNEX_UNUSABLE_SERVER_NAME},
        {"server.test\n", VARNEX_UNUSABLE_SERVER_NAME},
        {"server.test..", VARNEX_UNUSABLE_SERVER_NAME},
        {".server.test", VARNEX_UNUSABLE_SERVER_NAME},
        {"server..test", VARNEX_UNUSABLE_SERVER_NAME},
        {"*.test", VARNEX_UNUSABLE_SERVER_NAME},
        {"b\xC3\xBC" "cher.test", VARNEX_UNUSABLE_SERVER_NAME},  // a U-label, not its A-label
        {"server.test:443", VARNEX_UNUSABLE_SERVER_NAME},
        {label63 + ".test", TK_NAME_MISMATCH},
        {label63 + "a.test", VARNEX_UNUSABLE_SERVER_NAME},
        {name253, TK_NAME_MISMATCH},
        {name253 + ".", TK_NAME_MISMATCH},
        {name253 + "b", VARNEX_UNUSABLE_SERVER_NAME},
        {"under_score.test", TK_NAME_MISMATCH},  // accepted, and checked
        {"", TK_NAME_MISMATCH},                  // matches nothing, as before
    };
    for (const Case &c : cases) {
        setExpected(c.name.c_str());
        TlsPeer peer(server, acceptOnly);
        attach(peer);
        io.bytesWritten = 0;
        EXPECT_EQ(handshake(), c.want) << c.name;
        if (c.want == VARNEX_UNUSABLE_SERVER_NAME) {
            EXPECT_EQ(io.bytesWritten, 0u) << c.name;
            EXPECT_STRNE(varnexLastFailureReason(), "") << c.name;
        }
        tk.sessionFree(&session);
    }
}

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
