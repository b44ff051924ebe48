// The host of the end-to-end tests: libbrenvale.so started once over the
// plain-sockets lower interface (with its lookups recorded) and this tree's
// OpenSSL toolkit, a fresh authority and certificates, and helpers that use
// only the upper interface.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "brenvale.h"
#include "child_process.h"
#include "loopback.h"
#include "tcp_server.h"
#include "temp_directory.h"
#include "test_pki.h"
#include "test_time.h"

struct E2eWorld {
    TempDirectory directory;
    TestAuthority authority{"brenvale e2e authority"};
    TestAuthority stranger{"stranger authority"};
    std::string caFile;
    std::string destinationName;  // a name the system resolves to 127.0.0.1
    // certificate and key files by purpose
    std::string serverCert, serverKey, otherCert, otherKey, strangerCert, strangerKey, relayPem;
    std::string wildcardCert, wildcardKey;  // *.x.test
    SocketInterface tls{};
    std::vector<std::string> lowerLookups;  // names the lower interface was asked for
};

E2eWorld &world();

// 0, or the code in the thread's last error; *handle is the socket either way.
int32_t openTls(const char *name, uint16_t port, SocketHandle *handle);
bool sendAll(SocketHandle handle, const std::string &data);
// Receives until `want` bytes arrived, the stream ended (*ended) or 20 s
// (scaled) passed.
std::string receive(SocketHandle handle, size_t want, bool *ended = nullptr);
std::string receiveUntil(SocketHandle handle, const std::string &marker, bool *ended = nullptr);

// The SHA-256 of data, and size bytes of a repeatable pseudo-random pattern.
std::string digestOf(const std::string &data);
std::string pattern(size_t size, uint32_t seed);

// openssl s_server on 127.0.0.1:port with one certificate; the readiness probe
// is its first connection, so it keeps accepting until it is stopped.
std::unique_ptr<ChildProcess> startTlsServer(uint16_t port, const std::string &cert,
                                             const std::string &key,
                                             const std::vector<std::string> &extra = {});

// stunnel terminating TLS on gatewayPort in front of tinyproxy; the proxy
// asks for Basic credentials when user is not empty.
struct RelayGateway {
    uint16_t gatewayPort = 0;
    uint16_t proxyPort = 0;
    std::unique_ptr<ChildProcess> proxy;
    std::unique_ptr<ChildProcess> terminator;
    std::string proxyLog() const;
    std::string logFile;
};
std::unique_ptr<RelayGateway> startRelay(const std::string &user = "",
                                         const std::string &password = "");

void setGateway(const char *name, uint16_t port);
