// The reference: OpenSSL on a plain blocking socket, configured exactly as the
// server demands (TLS 1.3, TLS_AES_128_GCM_SHA256, X25519) and checking the
// certificate and the name as brenvale does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "bench_client.h"
#include "bench_protocol.h"
#include "loopback.h"

namespace {

SSL_CTX *clientContext = nullptr;
uint16_t serverPort = 0;
uint16_t ticketPort = 0;
std::string failure;
// The newest session the ticket server handed out, offered by the next
// connection to it, as an application that resumes would keep it.
SSL_SESSION *keptSession = nullptr;

int keepSession(SSL *, SSL_SESSION *session) {
    SSL_SESSION_free(keptSession);
    keptSession = session;
    return 1;
}

void noteFailure(const char *what) {
    char detail[256];
    ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
    failure = std::string(what) + ": " + detail + " (errno " + std::strerror(errno) + ")";
    ERR_clear_error();
}

bool prepare(const BenchTarget &target) {
    serverPort = target.port;
    ticketPort = target.ticketPort;
    if (clientContext != nullptr) SSL_CTX_free(clientContext);
    clientContext = SSL_CTX_new(TLS_client_method());
    bool ok = clientContext != nullptr &&
              SSL_CTX_set_min_proto_version(clientContext, TLS1_3_VERSION) == 1 &&
              SSL_CTX_set_max_proto_version(clientContext, TLS1_3_VERSION) == 1 &&
              SSL_CTX_set_ciphersuites(clientContext, "TLS_AES_128_GCM_SHA256") == 1 &&
              SSL_CTX_set1_groups_list(clientContext, "X25519") == 1 &&
              SSL_CTX_load_verify_locations(clientContext, target.authorityFile.c_str(), nullptr) == 1;
    if (!ok) {
        noteFailure("client context");
        return false;
    }
    SSL_CTX_set_verify(clientContext, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(clientContext,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(clientContext, keepSession);
    return true;
}

int connectSocket(uint16_t port) {
    int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0) return -1;
    // The same socket options as brenvale's plain-sockets lower interface.
    int on = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address = loopbackAddress(port);
    if (connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

BenchConnection openTo(uint16_t port, SSL_SESSION *offer) {
    int descriptor = connectSocket(port);
    if (descriptor < 0) {
        noteFailure("connect");
        return nullptr;
    }
    SSL *ssl = SSL_new(clientContext);
    bool ok = ssl != nullptr && SSL_set_fd(ssl, descriptor) == 1 &&
              (offer == nullptr || SSL_set_session(ssl, offer) == 1) &&
              SSL_set_tlsext_host_name(ssl, BENCH_SERVER_NAME) == 1 &&
              SSL_set1_host(ssl, BENCH_SERVER_NAME) == 1 && SSL_connect(ssl) == 1;
    if (!ok) {
        noteFailure("handshake");
        SSL_free(ssl);
        ::close(descriptor);
        return nullptr;
    }
    return ssl;
}

BenchConnection open() { return openTo(serverPort, nullptr); }
BenchConnection openResuming() { return openTo(ticketPort, keptSession); }
bool resumed(BenchConnection connection) {
    return SSL_session_reused(static_cast<SSL *>(connection)) == 1;
}

bool sendAll(BenchConnection connection, const void *data, size_t length) {
    SSL *ssl = static_cast<SSL *>(connection);
    if (SSL_write(ssl, data, static_cast<int>(length)) == static_cast<int>(length)) return true;
    noteFailure("SSL_write");
    return false;
}

size_t receiveSome(BenchConnection connection, void *buffer, size_t capacity) {
    int got = SSL_read(static_cast<SSL *>(connection), buffer, static_cast<int>(capacity));
    if (got > 0) return static_cast<size_t>(got);
    noteFailure("SSL_read");
    return 0;
}

// Reads and drops what the peer still sends: records up to its close alert or
// the end of the stream, then the stream itself up to its end.
void awaitPeerEnd(SSL *ssl, int descriptor) {
    char scrap[4096];
    while (SSL_read(ssl, scrap, sizeof scrap) > 0) {
    }
    ERR_clear_error();
    shutdown(descriptor, SHUT_WR);
    while (::read(descriptor, scrap, sizeof scrap) > 0) {
    }
}

// The close brenvale makes: the close alert, then the peer's end awaited
// before the socket is closed, so nothing the peer sent late can turn the
// close into a reset that throws away what it has not read yet.
void closeAfterPeer(BenchConnection connection) {
    SSL *ssl = static_cast<SSL *>(connection);
    int descriptor = SSL_get_fd(ssl);
    SSL_shutdown(ssl);
    awaitPeerEnd(ssl, descriptor);
    SSL_free(ssl);
    ::close(descriptor);
}

// The quickest close: the close alert, and the socket closed at once.
void closeAtOnce(BenchConnection connection) {
    SSL *ssl = static_cast<SSL *>(connection);
    int descriptor = SSL_get_fd(ssl);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(descriptor);
}

std::string lastFailure() { return failure; }

// Every byte once more through a record-sized buffer of the client's own on
// its way to or from the engine, as the transport callbacks hand plaintext
// over: plainSource into the toolkit's buffer before the engine encrypts
// it, plainSink out of it after the engine has decrypted it.
constexpr size_t STAGING_BYTES = 16384;
unsigned char staging[STAGING_BYTES];

bool sendAllCopying(BenchConnection connection, const void *data, size_t length) {
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    while (length > 0) {
        size_t piece = length < STAGING_BYTES ? length : STAGING_BYTES;
        std::memcpy(staging, bytes, piece);
        if (!sendAll(connection, staging, piece)) return false;
        bytes += piece;
        length -= piece;
    }
    return true;
}

size_t receiveSomeCopying(BenchConnection connection, void *buffer, size_t capacity) {
    size_t got = receiveSome(connection, staging, capacity < STAGING_BYTES ? capacity : STAGING_BYTES);
    std::memcpy(buffer, staging, got);
    return got;
}

// The same OpenSSL on a non-blocking socket that waits in poll whenever the
// engine wants the socket, as brenvale's lower socket waits through the
// host's idle routine: a read that would block costs one failed recv and
// one poll before the recv that succeeds.
bool waitFor(SSL *ssl, int result) {
    int error = SSL_get_error(ssl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
    pollfd wait{SSL_get_fd(ssl), static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    return poll(&wait, 1, -1) == 1;
}

BenchConnection openNonBlocking() {
    SSL *ssl = static_cast<SSL *>(open());
    if (ssl == nullptr) return nullptr;
    int descriptor = SSL_get_fd(ssl);
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    return ssl;
}

bool sendAllWaiting(BenchConnection connection, const void *data, size_t length) {
    SSL *ssl = static_cast<SSL *>(connection);
    for (;;) {
        int result = SSL_write(ssl, data, static_cast<int>(length));
        if (result == static_cast<int>(length)) return true;
        if (!waitFor(ssl, result)) break;
    }
    noteFailure("SSL_write");
    return false;
}

size_t receiveSomeWaiting(BenchConnection connection, void *buffer, size_t capacity) {
    SSL *ssl = static_cast<SSL *>(connection);
    for (;;) {
        int got = SSL_read(ssl, buffer, static_cast<int>(capacity));
        if (got > 0) return static_cast<size_t>(got);
        if (!waitFor(ssl, got)) break;
    }
    noteFailure("SSL_read");
    return 0;
}

}  // namespace

const BenchClient &opensslClient() {
    static const BenchClient client = {"OpenSSL", prepare, open, sendAll, receiveSome,
                                       closeAfterPeer, lastFailure, openResuming, resumed};
    return client;
}

const BenchClient &opensslClosingAtOnceClient() {
    static const BenchClient client = {"OpenSSL closing at once", prepare, open, sendAll,
                                       receiveSome, closeAtOnce, lastFailure, openResuming,
                                       resumed};
    return client;
}

const BenchClient &opensslCopyingOnceMoreClient() {
    static const BenchClient client = {"OpenSSL copying once more", prepare, open,
                                       sendAllCopying, receiveSomeCopying, closeAfterPeer,
                                       lastFailure, openResuming, resumed};
    return client;
}

const BenchClient &opensslWaitingInPollClient() {
    static const BenchClient client = {"OpenSSL waiting in poll", prepare, openNonBlocking,
                                       sendAllWaiting, receiveSomeWaiting, closeAtOnce,
                                       lastFailure, openResuming, resumed};
    return client;
}
