#include "test_pki.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

static std::string bioText(BIO *bio) {
    char *data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, (size_t)length);
    BIO_free(bio);
    return text;
}

std::string TestCertificate::certificatePem() const {
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    return bioText(bio);
}

std::string TestCertificate::keyPem() const {
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio);
}

static void addExtension(X509 *certificate, X509 *issuer, int nid, const std::string &value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) abort();
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

static TestCertificate makeCertificate(const std::string &commonName, long serial) {
    TestCertificate made;
    made.key = EVP_EC_gen("P-256");
    made.certificate = X509_new();
    X509_set_version(made.certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(made.certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(made.certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(made.certificate), 2 * 86400);
    X509_set_pubkey(made.certificate, made.key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(made.certificate), "CN", MBSTRING_ASC,
                               (const unsigned char *)commonName.c_str(), -1, -1, 0);
    return made;
}

TestAuthority::TestAuthority(const std::string &name) {
    root = makeCertificate(name, 1);
    X509_set_issuer_name(root.certificate, X509_get_subject_name(root.certificate));
    addExtension(root.certificate, root.certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(root.certificate, root.certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(root.certificate, root.certificate, NID_subject_key_identifier, "hash");
    X509_sign(root.certificate, root.key, EVP_sha256());
}

TestAuthority::TestAuthority(const std::string &name, const TestAuthority &issuer,
                             const std::vector<std::pair<int, std::string>> &extensions) {
    root = makeCertificate(name, 1000);
    X509 *signer = issuer.root.certificate;
    X509_set_issuer_name(root.certificate, X509_get_subject_name(signer));
    addExtension(root.certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(root.certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(root.certificate, root.certificate, NID_subject_key_identifier, "hash");
    addExtension(root.certificate, signer, NID_authority_key_identifier, "keyid");
    for (const auto &[nid, value] : extensions) addExtension(root.certificate, signer, nid, value);
    X509_sign(root.certificate, issuer.root.key, EVP_sha256());
}

TestAuthority::~TestAuthority() {
    for (TestCertificate &made : issued) {
        X509_free(made.certificate);
        EVP_PKEY_free(made.key);
    }
    X509_free(root.certificate);
    EVP_PKEY_free(root.key);
}

TestCertificate TestAuthority::issue(const std::string &commonName,
                                     const std::vector<std::string> &alternativeNames,
                                     long notBeforeSeconds, long notAfterSeconds) {
    TestCertificate made = makeCertificate(commonName, (long)issued.size() + 2);
    X509_gmtime_adj(X509_getm_notBefore(made.certificate), notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(made.certificate), notAfterSeconds);
    X509_set_issuer_name(made.certificate, X509_get_subject_name(root.certificate));
    addExtension(made.certificate, root.certificate, NID_basic_constraints, "CA:FALSE");
    addExtension(made.certificate, root.certificate, NID_ext_key_usage, "serverAuth");
    addExtension(made.certificate, root.certificate, NID_authority_key_identifier, "keyid");
    std::string names;
    for (const std::string &name : alternativeNames) names += (names.empty() ? "" : ",") + name;
    if (!names.empty()) addExtension(made.certificate, root.certificate, NID_subject_alt_name, names);
    X509_sign(made.certificate, root.key, EVP_sha256());
    issued.push_back(made);
    return made;
}
