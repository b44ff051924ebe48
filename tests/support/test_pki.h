// A certificate authority and server certificates made fresh in memory for
// each test run; nothing private is ever written outside a temporary folder.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

struct TestCertificate {
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    std::string certificatePem() const;
    std::string keyPem() const;
};

struct TestAuthority {
    TestCertificate root;
    // A P-256 key, a self-signed CA certificate.
    explicit TestAuthority(const std::string &name);
    // An intermediate: its CA certificate (in root) signed by the issuer's,
    // with extra extensions as (NID, value), such as name constraints.
    TestAuthority(const std::string &name, const TestAuthority &issuer,
                  const std::vector<std::pair<int, std::string>> &extensions);
    ~TestAuthority();
    TestAuthority(const TestAuthority &) = delete;
    TestAuthority &operator=(const TestAuthority &) = delete;

    // A server certificate with the given common name and subject alternative
    // names ("DNS:a.example", "IP:127.0.0.1"); empty list: no such extension.
    // Valid from an hour ago for two days unless given (seconds from now).
    TestCertificate issue(const std::string &commonName,
                          const std::vector<std::string> &alternativeNames,
                          long notBeforeSeconds = -3600, long notAfterSeconds = 2 * 86400);
    std::vector<TestCertificate> issued;
};
