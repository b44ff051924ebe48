/*
 * Builds the key pairs and certificates for one run: a self-signed authority, a server certificate
 * signed with the authority's key, and the authority's PEM file. The order is fixed, because
 * signing the server certificate needs the authority's key and subject name. What has been made so
 * far stays in the caller's struct even on failure, so freeBenchCertificates must follow in both
 * cases to release it.
 */
#include "bench_certificates.h"

#include <cstdio>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "bench_protocol.h"

namespace {

EVP_PKEY *makeKey() { return EVP_EC_gen("P-256"); }

// The context gives the extension parser both certificates, which a value such as "hash" needs in
// order to be computed. X509_add_ext stores a copy, so the extension made here is freed whether or
// not it was added.
bool addExtension(X509 *certificate, X509 *issuer, int id, const char *value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, id, value);
    if (extension == nullptr) return false;
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

X509 *makeCertificate(EVP_PKEY *key, const char *commonName, long serial, X509 *issuer,
                      EVP_PKEY *issuerKey) {
    X509 *certificate = X509_new();
    // Version numbers count from 0, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME *name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    // Without an issuer the certificate signs itself, so its subject name must already be filled
    // in when it is copied as the issuer name.
    X509 *signer = issuer != nullptr ? issuer : certificate;
    X509_set_issuer_name(certificate, X509_get_subject_name(signer));
    bool ok = issuer == nullptr
                  ? addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE") &&
                        addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign")
                  : addExtension(certificate, signer, NID_basic_constraints, "CA:FALSE") &&
                        addExtension(certificate, signer, NID_subject_alt_name,
                                     "DNS:server.bench.test,IP:127.0.0.1") &&
                        addExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
    ok = ok && addExtension(certificate, signer, NID_subject_key_identifier, "hash");
    // Signed last, since the signature covers the fields and extensions set above.
    ok = ok && X509_sign(certificate, issuerKey, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(certificate);
        return nullptr;
    }
    return certificate;
}

}  // namespace

bool makeBenchCertificates(const std::string &directory, BenchCertificates &out) {
    out.authorityKey = makeKey();
    out.serverKey = makeKey();
    if (out.authorityKey == nullptr || out.serverKey == nullptr) return false;
    out.authority = makeCertificate(out.authorityKey, "brenvale bench authority", 1, nullptr,
                                    out.authorityKey);
    if (out.authority == nullptr) return false;
    out.server = makeCertificate(out.serverKey, BENCH_SERVER_NAME, 2, out.authority,
                                 out.authorityKey);
    if (out.server == nullptr) return false;
    out.authorityFile = directory + "/ca.pem";
    FILE *file = std::fopen(out.authorityFile.c_str(), "w");
    if (file == nullptr) return false;
    bool written = PEM_write_X509(file, out.authority) == 1;
    // fclose runs first, so the file is closed even after a failed write, and an error on flushing
    // counts as failure.
    return std::fclose(file) == 0 && written;
}

void freeBenchCertificates(BenchCertificates &certificates) {
    X509_free(certificates.server);
    X509_free(certificates.authority);
    EVP_PKEY_free(certificates.serverKey);
    EVP_PKEY_free(certificates.authorityKey);
    certificates = BenchCertificates{};
}
