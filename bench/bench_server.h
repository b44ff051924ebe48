// The loopback TLS server both clients meet: OpenSSL in a child process, so
// its memory and threads stay out of the clients' figures.  TLS 1.3 only,
// TLS_AES_128_GCM_SHA256 only, X25519 only, an ECDSA P-256 certificate: any
// client that connects has negotiated exactly these.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "test_pki.h"

struct BenchServer {
    pid_t process = -1;
    uint16_t port = 0;   // on 127.0.0.1
    // The HelloRetryRequests it sent (a client whose first hello carried no
    // X25519 share), in memory shared with the server process.
    const volatile uint64_t *helloRetries = nullptr;
};

// Starts the server; it ends by itself after lifetimeSeconds at the latest,
// and when this process dies.  processor >= 0 pins it, its threads included.
// With tickets it hands out one TLS 1.3 session ticket per handshake.
// The certificate is for "server.bench.test" and 127.0.0.1.
bool startBenchServer(const TestCertificate &certificate, uint32_t lifetimeSeconds,
                      int processor, BenchServer &out, bool tickets = false);
void stopBenchServer(BenchServer &server);
uint64_t benchServerHelloRetries(const BenchServer &server);
