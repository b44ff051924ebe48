// An in-process TLS server on one end of a socket pair, and the client's
// transport callbacks over the other end, for driving toolkit slots directly.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "brenvale_toolkit.h"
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

// The client's side: a record the callbacks get as their SecureSocket.
struct ClientIo {
    int fd = -1;
    int waitLimit = 3000;     // would-blocks (1 ms each) before netRead answers 4
    int waits = 0;
    int netReads = 0;
    size_t bytesWritten = 0;  // ciphertext through netWrite
    std::string sent;         // plaintext for plainSource
    size_t sendPosition = 0;
    std::string received;     // plaintext from plainSink
    int sinkFailures = 0;     // plainSink answers 9 this many times first
    std::vector<std::string> *writes = nullptr;  // when set, each netWrite's bytes
    SecureSocket *record() { return (SecureSocket *)this; }
};

int32_t BV_CALL testNetRead(uint8_t *buffer, uint32_t length, uint32_t *received,
                            SecureSocket *record);
int32_t BV_CALL testNetWrite(const uint8_t *data, uint32_t length, SecureSocket *record);
int32_t BV_CALL testPlainSource(uint8_t *destination, uint32_t length, uint32_t *count,
                                SecureSocket *record);
int32_t BV_CALL testPlainSink(const uint8_t *data, uint32_t length, SecureSocket *record);
