// The checks a host adds to the chain and name checks: a client certificate
// loaded from its files and offered, public-key pins, and the server's
// stapled OCSP response.
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>
#include <string.h>

#include "peer_key_fixture.h"

namespace {

void acceptOnly(SSL *ssl) { SSL_accept(ssl); }

std::string encryptedKeyPem(EVP_PKEY *key, const char *password) {
    BIO *out = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), password, (int)strlen(password),
                                  nullptr, nullptr);
    char *data = nullptr;
    long length = BIO_get_mem_data(out, &data);
    std::string text(data, (size_t)length);
    BIO_free(out);
    return text;
}

std::string pkcs12Of(const TestCertificate &client, const char *password) {
    PKCS12 *bundle = PKCS12_create(password, "client", client.key, client.certificate, nullptr, 0,
                                   0, 0, 0, 0);
    unsigned char *der = nullptr;
    int length = i2d_PKCS12(bundle, &der);
    std::string bytes((const char *)der, (size_t)length);
    OPENSSL_free(der);
    PKCS12_free(bundle);
    return bytes;
}

void acceptStapling(SSL *ssl) {
    SSL_CTX_set_tlsext_status_cb(SSL_get_SSL_CTX(ssl), stapleResponse);
    SSL_accept(ssl);
}

// The subject of the client certificate the server saw, or "".
std::string clientSeen;

int acceptAnyClient(int, X509_STORE_CTX *) { return 1; }

void acceptAskingForClient(SSL *ssl) {
    SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAnyClient);
    clientSeen.clear();
    if (SSL_accept(ssl) != 1) return;
    X509 *client = SSL_get0_peer_certificate(ssl);
    char name[256] = "";
    if (client != nullptr) X509_NAME_oneline(X509_get_subject_name(client), name, sizeof name);
    clientSeen = name;
    peerWrite(ssl, "x");  // the TLS 1.3 client learns of a refusal after its Finished
}

class PeerChecksTest : public ToolkitTest {
protected:
    void TearDown() override {
        varnexSetClientCertificate(nullptr);
        varnexSetPinnedKeys(nullptr);
        varnexSetRevocationCheck(VARNEX_REVOCATION_BEST_EFFORT);
        staple.clear();
        ToolkitTest::TearDown();
    }
    std::string reason() const { return varnexLastFailureReason(); }
    std::string revocation() const { return varnexLastPeerFacts()->revocation; }

};

// A client certificate with a 1024-bit RSA key, which the contexts'
// security level refuses, its key behind it.
std::string weakCertificatePem(const TestAuthority &issuer) {
    EVP_PKEY *key = EVP_RSA_gen(1024);
    X509 *certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                               (const unsigned char *)"weak.test", -1, -1, 0);
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer.root.certificate));
    X509_set_pubkey(certificate, key);
    X509_sign(certificate, issuer.root.key, EVP_sha256());
    TestCertificate weak;
    weak.key = key;
    weak.certificate = certificate;
    std::string pem = weak.certificatePem() + weak.keyPem();
    X509_free(certificate);
    EVP_PKEY_free(key);
    return pem;
}

// Files a client certificate may come in, written once per test.
struct CertificateFiles {
    std::string together, certificateOnly, key, encryptedKey, pkcs12, otherKey, weak, missing;
};

struct LoadCase {
    const char *name;
    std::string CertificateFiles::*certificate;
    std::string CertificateFiles::*key;  // null: none
    const char *password;
    bool thumbprint;
    int32_t want;
    const char *reasonHas;
};

void PrintTo(const LoadCase &c, std::ostream *out) { *out << c.name; }

class ClientCertificateLoadTest : public PeerChecksTest,
                                  public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ClientCertificateLoadTest, LoadsOrSaysWhyNot) {
    const LoadCase &c = GetParam();
    TestCertificate client = authority->issue("client.test", {});
    TestCertificate other = authority->issue("other.test", {});
    std::string certificatePem = client.certificatePem();
    CertificateFiles files{
        directory.write("together.pem", certificatePem + client.keyPem()),
        directory.write("certificate.pem", certificatePem),
        directory.write("key.pem", client.keyPem()),
        directory.write("encrypted.pem", encryptedKeyPem(client.key, "s3cret")),
        directory.write("client.p12", pkcs12Of(client, "s3cret")),
        directory.write("other.pem", other.keyPem()),
        directory.write("weak.pem", weakCertificatePem(*authority)),
        directory.path + "/absent.pem"};
    std::string keyFile = c.key != nullptr ? files.*(c.key) : "";
    VarnexClientCertificate given{(files.*(c.certificate)).c_str(),
                                  c.key != nullptr ? keyFile.c_str() : nullptr, c.password,
                                  c.thumbprint ? "0123456789abcdef0123456789abcdef01234567" : nullptr};
    if (c.thumbprint) given.certificateFile = nullptr;
    EXPECT_EQ(varnexSetClientCertificate(&given), c.want);
    EXPECT_NE(reason().find(c.reasonHas), std::string::npos) << reason();
}

using F = CertificateFiles;
INSTANTIATE_TEST_SUITE_P(
    Files, ClientCertificateLoadTest,
    ::testing::Values(
        LoadCase{"KeyInTheSameFile", &F::together, nullptr, nullptr, false, 0, ""},
        LoadCase{"KeyInItsOwnFile", &F::certificateOnly, &F::key, nullptr, false, 0, ""},
        LoadCase{"EncryptedKeyRightPassword", &F::certificateOnly, &F::encryptedKey, "s3cret", false, 0, ""},
        LoadCase{"EncryptedKeyWrongPassword", &F::certificateOnly, &F::encryptedKey, "wrong", false,
                 VARNEX_CLIENT_CERTIFICATE_UNUSABLE, "wrong or missing password"},
        LoadCase{"EncryptedKeyNoPassword", &F::certificateOnly, &F::encryptedKey, nullptr, false,
                 VARNEX_CLIENT_CERTIFICATE_UNUSABLE, "wrong or missing password"},
        LoadCase{"Pkcs12RightPassword", &F::pkcs12, nullptr, "s3cret", false, 0, ""},
        LoadCase{"Pkcs12WithAKeyFile", &F::pkcs12, &F::key, "s3cret", false,
                 VARNEX_CLIENT_CERTIFICATE_UNUSABLE, "no key file goes with a PKCS#12 file"},
        LoadCase{"Pkcs12WrongPassword", &F::pkcs12, nullptr, "wrong", false,
                 VARNEX_CLIENT_CERTIFICATE_UNUSABLE, "does not open with the password"},
        LoadCase{"KeyOfAnotherCertificate", &F::certificateOnly, &F::otherKey, nullptr, false,
                 VARNEX_CLIENT_CERTIFICATE_UNUSABLE, "does not match"},
        LoadCase{"KeyTooSmall", &F::weak, nullptr, nullptr, false,
                 VARNEX_CLIENT_CERTIFICATE_UNUSABLE, "weak.pem is refused (ee key too small)"},
        LoadCase{"NoKeyAnywhere", &F::certificateOnly, nullptr, nullptr, false,
                 VARNEX_CLIENT_CERTIFICATE_UNUSABLE, "holds no PEM private key"},
        LoadCase{"MissingFile", &F::missing, nullptr, nullptr, false,
                 VARNEX_CLIENT_CERTIFICATE_UNUSABLE, "absent.pem cannot be read"},
        LoadCase{"StoreThumbprint", &F::together, nullptr, nullptr, true,
                 VARNEX_CLIENT_CERTIFICATE_UNUSABLE, "certificate stores"}),
    [](const ::testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

TEST_F(PeerChecksTest, ClientCertificateReachesAServerThatAsks) {
    TestCertificate client = authority->issue("client.test", {});
    std::string file = directory.write("client.pem", client.certificatePem() + client.keyPem());
    VarnexClientCertificate given{file.c_str(), nullptr, nullptr, nullptr};
    ASSERT_EQ(varnexSetClientCertificate(&given), 0);
    {
        TlsPeer peer(server, acceptAskingForClient);
        attach(peer);
        ASSERT_EQ(handshake(), 0);
        EXPECT_EQ(readUntil(1), 0);
    }
    EXPECT_NE(clientSeen.find("CN=client.test"), std::string::npos) << clientSeen;
    // Cleared, nothing is offered and the server ends the connection.
    varnexSetClientCertificate(nullptr);
    tk.sessionFree(&session);
    io.received.clear();
    TlsPeer peer(server, acceptAskingForClient);
    attach(peer);
    int32_t status = handshake();
    if (status == 0) status = readUntil(1);
    EXPECT_NE(status, 0);
}

struct PinCase {
    const char *name;
    const char *pins;  // "RIGHT" stands for the server's own pin
    const char *expected;
    int32_t want;
};

void PrintTo(const PinCase &c, std::ostream *out) { *out << c.name; }

class PinnedKeyTest : public PeerChecksTest, public ::testing::WithParamInterface<PinCase> {};

constexpr char OTHER_PIN[] = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

TEST_P(PinnedKeyTest, KeyMustMatchOnePinBesideTheOtherChecks) {
    const PinCase &c = GetParam();
    std::string pins = c.pins;
    for (size_t at = pins.find("RIGHT"); at != std::string::npos; at = pins.find("RIGHT"))
        pins.replace(at, 5, pinOf(server.certificate));
    ASSERT_EQ(varnexSetPinnedKeys(pins.c_str()), 0);
    setExpected(c.expected);
    TlsPeer peer(server, acceptOnly);
    attach(peer);
    EXPECT_EQ(handshake(), c.want);
    if (c.want == VARNEX_PINNED_KEY_MISMATCH) {
        EXPECT_NE(reason().find(pinOf(server.certificate)), std::string::npos) << reason();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pins, PinnedKeyTest,
    ::testing::Values(PinCase{"RightPin", "RIGHT", "server.test", 0},
                      PinCase{"WrongPin", OTHER_PIN, "server.test", VARNEX_PINNED_KEY_MISMATCH},
                      PinCase{"OneOfSeveral", "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=;RIGHT",
                              "server.test", 0},
                      PinCase{"RightPinWrongName", "RIGHT", "wrong.test", TK_NAME_MISMATCH}),
    [](const ::testing::TestParamInfo<PinCase> &info) { return std::string(info.param.name); });

TEST_F(PeerChecksTest, PinnedKeysRefuseAListNotInTheirForm) {
    const char *malformed[] = {
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",                   // no sha256//
        "sha1//AAAAAAAAAAAAAAAAAAAAAAAAAAA=",                              // another digest
        "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",            // 31 bytes
        "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA*=",            // not base64
        "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=;",           // an empty pin
        "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA= ",           // a trailing space
    };
    ASSERT_EQ(varnexSetPinnedKeys(OTHER_PIN), 0);
    for (const char *list : malformed) EXPECT_EQ(varnexSetPinnedKeys(list), VARNEX_REFUSED_ARGUMENT) << list;
    // A refused list leaves the earlier pins in force.
    TlsPeer peer(server, acceptOnly);
    attach(peer);
    EXPECT_EQ(handshake(), VARNEX_PINNED_KEY_MISMATCH);
}

struct StapleCase {
    const char *name;
    enum { NOTHING, GARBAGE, GOOD, REVOKED, FORGED_REVOKED, FORGED_GOOD, STALE } stapled;
    int32_t bestEffort;  // the handshake's status under each policy
    int32_t required;
    const char *finding;
};

void PrintTo(const StapleCase &c, std::ostream *out) { *out << c.name; }

class StapledStatusTest : public PeerChecksTest, public ::testing::WithParamInterface<StapleCase> {
protected:
    std::string stapleFor(const StapleCase &c) {
        static TestAuthority forger("forging authority");
        switch (c.stapled) {
            case StapleCase::NOTHING: return "";
            case StapleCase::GARBAGE: return "not an OCSP response";
            case StapleCase::GOOD: return ocspResponse(*authority, server, authority->root, V_OCSP_CERTSTATUS_GOOD, 3600);
            case StapleCase::REVOKED: return ocspResponse(*authority, server, authority->root, V_OCSP_CERTSTATUS_REVOKED, 3600);
            case StapleCase::FORGED_REVOKED: return ocspResponse(*authority, server, forger.root, V_OCSP_CERTSTATUS_REVOKED, 3600);
            case StapleCase::FORGED_GOOD: return ocspResponse(*authority, server, forger.root, V_OCSP_CERTSTATUS_GOOD, 3600);
            case StapleCase::STALE: return ocspResponse(*authority, server, authority->root, V_OCSP_CERTSTATUS_GOOD, -3600);
        }
        return "";
    }
};

TEST_P(StapledStatusTest, JudgedUnderEachPolicy) {
    const StapleCase &c = GetParam();
    staple = stapleFor(c);
    for (int32_t policy : {VARNEX_REVOCATION_BEST_EFFORT, VARNEX_REVOCATION_REQUIRED}) {
        SCOPED_TRACE(policy);
        ASSERT_EQ(varnexSetRevocationCheck(policy), 0);
        if (session != 0) tk.sessionFree(&session);
        TlsPeer peer(server, acceptStapling);
        attach(peer);
        EXPECT_EQ(handshake(), policy == VARNEX_REVOCATION_REQUIRED ? c.required : c.bestEffort);
        EXPECT_EQ(revocation(), c.finding);
    }
}

constexpr int32_t UNKNOWN = VARNEX_REVOCATION_UNKNOWN;
constexpr int32_t REVOKED = VARNEX_CERTIFICATE_REVOKED;
INSTANTIATE_TEST_SUITE_P(
    Staples, StapledStatusTest,
    ::testing::Values(
        StapleCase{"Nothing", StapleCase::NOTHING, 0, UNKNOWN, "not checked: nothing stapled"},
        StapleCase{"Unreadable", StapleCase::GARBAGE, 0, UNKNOWN,
                   "not checked: bad stapled response (unreadable)"},
        StapleCase{"Good", StapleCase::GOOD, 0, 0, "good (stapled)"},
        StapleCase{"Revoked", StapleCase::REVOKED, REVOKED, REVOKED, "revoked"},
        StapleCase{"RevokedByAnotherAuthority", StapleCase::FORGED_REVOKED, 0, UNKNOWN,
                   "not checked: bad stapled response (its signature does not verify)"},
        StapleCase{"GoodByAnotherAuthority", StapleCase::FORGED_GOOD, 0, UNKNOWN,
                   "not checked: bad stapled response (its signature does not verify)"},
        StapleCase{"OutOfDate", StapleCase::STALE, 0, UNKNOWN,
                   "not checked: bad stapled response (out of date)"}),
    [](const ::testing::TestParamInfo<StapleCase> &info) { return std::string(info.param.name); });

TEST_F(PeerChecksTest, RevocationCheckRefusesAnUnknownPolicy) {
    EXPECT_EQ(varnexSetRevocationCheck(2), VARNEX_REFUSED_ARGUMENT);
    EXPECT_EQ(varnexSetRevocationCheck(-1), VARNEX_REFUSED_ARGUMENT);
}

}  // namespace
