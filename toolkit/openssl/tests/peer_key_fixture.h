// What the peer-key tests share: a certificate's public-key pin, OCSP
// responses made here, and a server callback that staples one.
#pragma once

#include <openssl/ocsp.h>
#include <openssl/sha.h>

#include <string>

#include "base64.h"
#include "toolkit_fixture.h"

inline std::string pinOf(X509 *certificate) {
    unsigned char *spki = nullptr;
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &spki);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(spki, (size_t)length, digest);
    OPENSSL_free(spki);
    char encoded[64];
    base64Encode(digest, sizeof digest, encoded);
    return std::string("sha256//") + encoded;
}

// What the in-process server staples, set before the peer starts.
inline std::string staple;

inline int stapleResponse(SSL *ssl, void *) {
    if (staple.empty()) return SSL_TLSEXT_ERR_NOACK;
    unsigned char *copy = (unsigned char *)OPENSSL_memdup(staple.data(), staple.size());
    SSL_set_tlsext_status_ocsp_resp(ssl, copy, (long)staple.size());
    return SSL_TLSEXT_ERR_OK;
}

// A DER OCSP response about certificate, which issuer issued, signed by
// signer, valid until nextUpdateSeconds from now.
inline std::string ocspResponse(const TestAuthority &issuer, const TestCertificate &certificate,
                                const TestCertificate &signer, int status, long nextUpdateSeconds) {
    OCSP_CERTID *id = OCSP_cert_to_id(nullptr, certificate.certificate, issuer.root.certificate);
    OCSP_BASICRESP *basic = OCSP_BASICRESP_new();
    ASN1_TIME *now = X509_gmtime_adj(nullptr, -60);
    ASN1_TIME *next = X509_gmtime_adj(nullptr, nextUpdateSeconds);
    OCSP_basic_add1_status(basic, id, status, OCSP_REVOKED_STATUS_KEYCOMPROMISE, now, now, next);
    OCSP_basic_sign(basic, signer.certificate, signer.key, EVP_sha256(), nullptr, 0);
    OCSP_RESPONSE *response = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
    unsigned char *der = nullptr;
    int length = i2d_OCSP_RESPONSE(response, &der);
    std::string bytes((const char *)der, (size_t)length);
    OPENSSL_free(der);
    OCSP_RESPONSE_free(response);
    OCSP_BASICRESP_free(basic);
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    OCSP_CERTID_free(id);
    return bytes;
}
