/*
 * Builds the shared test world once, runs scripted TLS servers on loopback and drives the client
 * through the interface stored in that world. A server's constructor starts listening and launches
 * a thread, which accepts one connection, does the handshake and hands a ServerSide to the script.
 * The script uses the read, write and close helpers, and signals through faultDone when a test
 * waits for its fault. The stop flag and the fault flag are what a test thread and its server
 * thread share; destroying the server sets the first and joins the thread.
 */
#include "tls_hostile_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <vector>

#include "brenvale_host.h"
#include "loopback.h"

using Clock = std::chrono::steady_clock;

namespace {

// No wait of a server lasts longer than this, so a test that goes wrong still
// ends: the server gives up and closes, and the client sees the stream end.
const int SERVER_WAIT_LIMIT_MS = scaledMilliseconds(12000);

// The maximum version selects the protocol, while TLS 1.2 stays the minimum, so a TLS 1.3 context
// still accepts a 1.2 client. OpenSSL takes its own references to certificate and key, so the
// context may outlive the caller's certificate.
SSL_CTX *serverContext(const TestCertificate &certificate, int maxVersion, bool tickets) {
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate(context, certificate.certificate) != 1 ||
        SSL_CTX_use_PrivateKey(context, certificate.key) != 1)
        abort();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, maxVersion);
    // This count governs TLS 1.3 tickets; at zero the server sends none after the handshake.
    if (!tickets) SSL_CTX_set_num_tickets(context, 0);
    return context;
}

HostileWorld *makeWorld() {
    signal(SIGPIPE, SIG_IGN);  // a server writing to a closed connection gets EPIPE
    HostileWorld *made = new HostileWorld;
    // The world is never deleted, so its directory's destructor cannot be relied on for the
    // clean-up.
    made->directory.removeAtExit();
    // One certificate carries both names, so the same contexts can play a destination or a relay.
    TestCertificate server = made->authority.issue("server.test", {"DNS:server.test", "DNS:relay.test"});
    made->caFile = made->directory.write("ca.pem", made->authority.root.certificatePem());
    made->server12 = serverContext(server, TLS1_2_VERSION, true);
    made->server13 = serverContext(server, TLS1_3_VERSION, true);
    made->server13NoTickets = serverContext(server, TLS1_3_VERSION, false);

    SSLSetLowerInterface(hostLowerInterface());
    int32_t cell = 0;
    if (SSLEnsureStarted(&cell, 0, 5000, hostIdle) != 0) abort();
    // The path is passed as an integer holding a pointer; the string belongs to the world, so that
    // pointer stays valid.
    if (SSLSetCAs((uintptr_t)made->caFile.c_str(), 0) != 0) abort();
    for (const char *name : {"server.test", "relay.test"}) hostResolveAdd(name, "127.0.0.1");
    SSLGetInterface(&made->tls);
    return made;
}

void setTimeouts(int fd, int milliseconds) {
    // Splits milliseconds into seconds and microseconds: 12345 becomes 12 s and 345000 us. The
    // limit applies to each blocking receive or send, not to their sum.
    timeval wait = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

}  // namespace

const char *versionName(ServerVersion version) {
    switch (version) {
    case ServerVersion::tls12: return "tls12";
    case ServerVersion::tls13: return "tls13";
    case ServerVersion::tls13WithoutTickets: return "tls13WithoutTickets";
    }
    return "?";
}

SSL_CTX *HostileWorld::context(ServerVersion version) const {
    switch (version) {
    case ServerVersion::tls12: return server12;
    case ServerVersion::tls13: return server13;
    case ServerVersion::tls13WithoutTickets: return server13NoTickets;
    }
    return nullptr;
}

HostileWorld &hostileWorld() {
    // Initialisation of a local static is thread-safe, and holding a pointer means no destructor
    // runs at exit while something may still use the world.
    static HostileWorld *made = makeWorld();
    return *made;
}

// --- the server ---------------------------------------------------------------

TlsLoopbackServer::TlsLoopbackServer(SSL_CTX *context, ServerScript script) {
    listener_ = listenOnLoopback(port, 1);
    if (listener_ < 0) abort();
    // The thread starts last because serve() reads listener_. The socket already listens by then,
    // so a client can connect as soon as the constructor returns.
    thread_ = std::thread([this, context, script] { serve(context, script); });
}

void TlsLoopbackServer::serve(SSL_CTX *context, const ServerScript &script) {
    // The destructor's shutdown also wakes this poll; testing stop_ afterwards keeps the thread
    // from going on to accept.
    pollfd waiting{listener_, POLLIN, 0};
    int fd = poll(&waiting, 1, SERVER_WAIT_LIMIT_MS) == 1 && !stop_
                 ? accept(listener_, nullptr, nullptr)
                 : -1;
    ServerSide side;
    side.fd = fd;
    side.stop = &stop_;
    side.faultDone = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        fault_ = true;
        signalled_.notify_all();
    };
    if (fd >= 0) {
        setTimeouts(fd, SERVER_WAIT_LIMIT_MS);
        side.ssl = SSL_new(context);
        SSL_set_fd(side.ssl, fd);
        handshakeDone = SSL_accept(side.ssl) == 1;
        if (handshakeDone) script(side);
        SSL_free(side.ssl);
        // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it. A
        // script that closed it left -1, which prevents a second close of a number that may have
        // been reused.
        if (side.fd >= 0) closeConnection(side);
    }
    side.faultDone();  // a script that ended early leaves nobody waiting
}

bool TlsLoopbackServer::waitForFault(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes a fault signalled before this call count at once, and ignores spurious
    // wake-ups.
    return signalled_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [this] { return fault_; });
}

TlsLoopbackServer::~TlsLoopbackServer() {
    stop_ = true;
    // The order matters: stop flag, then wake-up, then join, and the descriptor is closed only
    // when the thread can no longer use it.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
}

void holdOpen(const ServerSide &side, int milliseconds) {
    for (int waited = 0; waited < scaledMilliseconds(milliseconds) && !*side.stop; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string readRequestLine(SSL *ssl) {
    std::string line;
    char c;
    // Reading single bytes leaves everything after the newline in the engine for the next read. A
    // failed read or the 4096-byte cap returns what has come so far.
    while (line.size() < 4096 && line.find('\n') == std::string::npos && SSL_read(ssl, &c, 1) == 1)
        line += c;
    return line;
}

std::string readHeader(SSL *ssl) {
    std::string header;
    char c;
    while (header.size() < 65536 && header.find("\r\n\r\n") == std::string::npos &&
           SSL_read(ssl, &c, 1) == 1)
        header += c;
    return header;
}

void writeRaw(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t put = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) return;
        sent += (size_t)put;
    }
}

void writeTls(SSL *ssl, const std::string &bytes) {
    // OpenSSL does not define SSL_write for zero bytes, hence the guard.
    if (!bytes.empty()) SSL_write(ssl, bytes.data(), (int)bytes.size());
}

void waitUntilSent(int fd) {
    int unsent = 0;
    for (int waited = 0; waited < 2000; waited += 5) {
        // SIOCOUTQ counts bytes the peer has not yet acknowledged, so zero means its kernel has
        // them all.
        if (ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void resetConnection(ServerSide &side) {
    linger abort = {1, 0};
    setsockopt(side.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(side.fd);
    side.fd = -1;
}

void closeConnection(ServerSide &side) {
    // Unread bytes at close would turn the FIN into a reset: take them first.
    char buffer[4096];
    while (recv(side.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    close(side.fd);
    side.fd = -1;
}

// --- the client -----------------------------------------------------------------

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string receiveBytes(SocketHandle handle, size_t want, RecvEnd *end) {
    std::string data;
    std::vector<char> buffer(1 << 16);
    Clock::time_point start = Clock::now();
    while (data.size() < want && secondsSince(start) < scaledSeconds(20)) {
        // Never asks beyond the wanted count, so later bytes stay for the next receive: for 70000
        // bytes the first request is 65536 and, if filled, the next 4464.
        int32_t ask = (int32_t)std::min(buffer.size(), want - data.size());
        Clock::time_point began = Clock::now();
        int32_t got = hostileWorld().tls.recv(handle, buffer.data(), ask, 0);
        if (got > 0) {
            data.append(buffer.data(), (size_t)got);
            continue;
        }
        // Filled only when a call delivers nothing; on success or at the deadline the caller's
        // value stays untouched.
        if (end != nullptr) *end = RecvEnd{got, SSLGetLastError(), secondsSince(began)};
        break;
    }
    return data;
}

RecvEnd receiveEnd(SocketHandle handle) {
    char buffer[4096];
    Clock::time_point began = Clock::now();
    int32_t got = hostileWorld().tls.recv(handle, buffer, sizeof buffer, 0);
    return RecvEnd{got, got < 0 ? SSLGetLastError() : 0, secondsSince(began)};
}

bool sendAll(SocketHandle handle, const std::string &data) {
    size_t sent = 0;
    Clock::time_point start = Clock::now();
    while (sent < data.size() && secondsSince(start) < scaledSeconds(20)) {
        int32_t put = hostileWorld().tls.send(handle, data.data() + sent,
                                              (int32_t)(data.size() - sent), 0);
        // A partial send advances the offset, would-block idles and retries, and a zero result or
        // another error fails at once.
        if (put > 0)
            sent += (size_t)put;
        else if (put < 0 && SSLGetLastError() == WSA_E_WOULDBLOCK)
            hostIdle(10);
        else
            return false;
    }
    return sent == data.size();
}
