// A throwaway certificate authority and a server certificate signed by it,
// both ECDSA P-256, made in memory for one benchmark run.
#pragma once

#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

struct BenchCertificates {
    EVP_PKEY *authorityKey = nullptr;
    X509 *authority = nullptr;
    EVP_PKEY *serverKey = nullptr;
    X509 *server = nullptr;      // for "server.bench.test" and 127.0.0.1
    std::string authorityFile;   // the authority as PEM, for the clients
};

// Makes the pair and writes the authority to directory/ca.pem.
bool makeBenchCertificates(const std::string &directory, BenchCertificates &out);
void freeBenchCertificates(BenchCertificates &certificates);
