// What an intermediate authority's extensions allow the certificates it
// issues: its name constraints bind a server named only in its common name
// too, and an extended key usage without serverAuth issues no server.
#include <openssl/x509v3.h>

#include "toolkit_fixture.h"

namespace {

// One case is one real handshake: the fixture's authority signs an intermediate with the case's
// extensions, the intermediate issues the server's certificate, and the client's status must equal
// want.
struct ChainCase {
    const char *name;
    // Pairs of an extension's NID and its value in OpenSSL's configuration syntax.
    std::vector<std::pair<int, std::string>> intermediateExtensions;
    const char *commonName;
    // Left empty, the common name is the certificate's only name.
    std::vector<std::string> alternativeNames;
    int32_t want;
};

// Without this gtest would dump the struct's raw bytes, pointers included.
void PrintTo(const ChainCase &c, std::ostream *out) { *out << c.name; }

class ChainRulesTest : public ToolkitTest, public ::testing::WithParamInterface<ChainCase> {};

// The server's own result is dropped: in the refused cases its accept fails too, and only the
// client's status is judged.
void acceptOnly(SSL *ssl) { SSL_accept(ssl); }

TEST_P(ChainRulesTest, TheIntermediateBindsWhatItIssues) {
    const ChainCase &c = GetParam();
    TestAuthority intermediate("brenvale test intermediate", *authority, c.intermediateExtensions);
    TestCertificate leaf = intermediate.issue(c.commonName, c.alternativeNames);
    // Every case's certificate carries this name, so a refusal comes from the chain and not from a
    // name mismatch.
    setExpected("server.test");
    // The server sends the intermediate behind its own certificate.
    SSL_CTX *serverContext = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(serverContext, leaf.certificate);
    SSL_CTX_use_PrivateKey(serverContext, leaf.key);
    // add1 takes a reference of its own; the intermediate keeps the one it holds.
    SSL_CTX_add1_chain_cert(serverContext, intermediate.root.certificate);
    PeerOptions options;
    options.sharedContext = serverContext;
    {
        // The block ends the peer before the test gives up its reference to the context.
        TlsPeer peer(leaf, acceptOnly, options);
        attach(peer);
        EXPECT_EQ(handshake(), c.want);
    }
    SSL_CTX_free(serverContext);
}

// server.test is neither allowed.test nor a name below it, so it falls outside the permitted
// names.
const std::pair<int, std::string> PERMITS_ONLY_ALLOWED_TEST{NID_name_constraints,
                                                            "critical,permitted;DNS:allowed.test"};
const std::pair<int, std::string> CLIENTS_ONLY{NID_ext_key_usage, "clientAuth"};

// The plain cases are the controls: the same names pass without a constraint. The last case shows
// that clientAuth does no harm beside serverAuth.
INSTANTIATE_TEST_SUITE_P(
    Chains, ChainRulesTest,
    ::testing::Values(
        ChainCase{"PlainIntermediate", {}, "server.test", {"DNS:server.test"}, 0},
        ChainCase{"PlainIntermediateCommonNameOnly", {}, "server.test", {}, 0},
        ChainCase{"AlternativeNameOutsideTheConstraint", {PERMITS_ONLY_ALLOWED_TEST},
                  "server.test", {"DNS:server.test"}, VARNEX_CERTIFICATE_UNTRUSTED},
        ChainCase{"CommonNameOnlyOutsideTheConstraint", {PERMITS_ONLY_ALLOWED_TEST},
                  "server.test", {}, VARNEX_CERTIFICATE_UNTRUSTED},
        ChainCase{"IntermediateForClientsOnly", {CLIENTS_ONLY}, "server.test",
                  {"DNS:server.test"}, VARNEX_CERTIFICATE_UNTRUSTED},
        ChainCase{"IntermediateForServersAndClients", {{NID_ext_key_usage, "serverAuth,clientAuth"}},
                  "server.test", {"DNS:server.test"}, 0}),
    [](const ::testing::TestParamInfo<ChainCase> &info) { return std::string(info.param.name); });

}  // namespace
