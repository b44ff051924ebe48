// An in-process TLS server on one end of a socket pair; the client's end is
// driven through the callbacks of client_io.h, or handed to the library.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <string>
#include <thread>

#include "client_io.h"
#include "test_pki.h"

struct PeerOptions {
    int minVersion = 0;          // 0: the engine's lowest
    int maxVersion = 0;          // 0: TLS 1.3 allowed
    std::string cipherList = "";  // TLS 1.2 suites; empty: the engine's defaults
    // When set, the server's session secrets in the key-log format, a line
    // each; complete once the peer is destroyed.
    std::string *keyLog = nullptr;
    // A server context kept by the test across peers (its tickets and session
    // cache with it), used instead of a fresh one; the options above are then
    // the test's to set on it.
    SSL_CTX *sharedContext = nullptr;
};

// The server script runs on its own thread with a blocking SSL that has not
// yet accepted; it calls SSL_accept itself (or not, to misbehave).
class TlsPeer {
public:
    TlsPeer(const TestCertificate &server, std::function<void(SSL *)> script,
            PeerOptions options = {});
    ~TlsPeer();  // closes both ends and joins the server thread
    int clientFd() const { return client_; }
    std::string serverName;  // the server name indication the client sent
    void closeClient();
private:
    int client_ = -1;
    int server_ = -1;
    SSL_CTX *context_ = nullptr;  // ours to free; null with a shared context
    std::thread thread_;
};

// Reads exactly n bytes (or until the peer stops); for server scripts.
std::string peerRead(SSL *ssl, size_t n);
// Reads up to and including the first blank line.
std::string peerReadHeader(SSL *ssl);
void peerWrite(SSL *ssl, const std::string &data);
