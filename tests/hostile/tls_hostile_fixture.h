// Hostile TLS peers on loopback: a world with a fresh authority and the
// library started over the plain-sockets lower interface, a TLS server that
// runs a script on the one connection it accepts, and client helpers that use
// only the upper interface.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "brenvale.h"
#include "open_descriptors.h"
#include "temp_directory.h"
#include "test_pki.h"
#include "test_time.h"

// Entries of /proc/self/fd, to show that nothing is left open.

// TLS versions a server can be limited to.
enum class ServerVersion { tls12, tls13, tls13WithoutTickets };
const char *versionName(ServerVersion version);
inline void PrintTo(ServerVersion version, std::ostream *out) { *out << versionName(version); }

struct HostileWorld {
    TempDirectory directory;
    TestAuthority authority{"brenvale hostile authority"};
    std::string caFile;
    SSL_CTX *server12 = nullptr;
    SSL_CTX *server13 = nullptr;
    SSL_CTX *server13NoTickets = nullptr;
    SocketInterface tls{};
    SSL_CTX *context(ServerVersion version) const;
};

// Started once per process; the servers' certificate names server.test and
// relay.test, which the lower lookup answers with 127.0.0.1.
HostileWorld &hostileWorld();

// What a server script gets: the accepted connection with its TLS engine
// (already past the handshake), and the test's stop request.
struct ServerSide {
    SSL *ssl = nullptr;
    int fd = -1;                      // set to -1 by a script that closed it
    const std::atomic<bool> *stop = nullptr;
    std::function<void()> faultDone;  // tells the client the fault has happened
};
using ServerScript = std::function<void(ServerSide &)>;

// Accepts one connection on 127.0.0.1 (a free port), runs the TLS handshake
// and the script on its own thread.  Every wait of the server is bounded, and
// the destructor stops and joins it.
struct TlsLoopbackServer {
    TlsLoopbackServer(SSL_CTX *context, ServerScript script);
    ~TlsLoopbackServer();
    TlsLoopbackServer(const TlsLoopbackServer &) = delete;
    TlsLoopbackServer &operator=(const TlsLoopbackServer &) = delete;

    // True once the script called faultDone, false when the time ran out.
    bool waitForFault(int milliseconds);

    uint16_t port = 0;
    bool handshakeDone = false;  // read after the destructor or waitForFault

  private:
    void serve(SSL_CTX *context, const ServerScript &script);
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool fault_ = false;
    std::thread thread_;
};

// Server-side helpers; every one of them gives up within its bound.
void holdOpen(const ServerSide &side, int milliseconds);
std::string readRequestLine(SSL *ssl);
std::string readHeader(SSL *ssl);  // up to the blank line, at most 64 KiB
void writeRaw(int fd, const std::string &bytes);
void writeTls(SSL *ssl, const std::string &bytes);
// Until the peer's kernel has every byte written so far (at most 2 s): a reset
// throws away what is still unsent, and those bytes never arrived.
void waitUntilSent(int fd);
void resetConnection(ServerSide &side);    // SO_LINGER 0, then close: a TCP reset
void closeConnection(ServerSide &side);    // close without a close alert

// The client side, through the upper interface.
struct RecvEnd {
    int32_t result = 0;  // of the call that delivered no byte
    int32_t code = 0;    // the thread's last error after it (when -1)
    double seconds = 0;  // how long that call took
};

// Receives until exactly `want` bytes arrived (or a call delivers none);
// bounded by a deadline of 20 s (scaled).
std::string receiveBytes(SocketHandle handle, size_t want, RecvEnd *end);
// One receive call that is expected to deliver nothing: the end of a stream.
RecvEnd receiveEnd(SocketHandle handle);
bool sendAll(SocketHandle handle, const std::string &data);
double secondsSince(std::chrono::steady_clock::time_point start);
