/*
 * Runs a TLS 1.3 server in a forked process, giving each accepted connection a thread that answers
 * upload, download and echo requests until the client leaves. The parent prepares the TLS context,
 * the listening socket and a shared memory page before the fork, then keeps only the process id,
 * the port and the page. Through that page the child's count of HelloRetryRequests reaches the
 * parent. Stopping the server ends the process, waits for it and then unmaps the page, so counts
 * have to be read before that.
 */
#include "bench_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <openssl/ssl.h>

#include "bench_affinity.h"
#include "bench_protocol.h"
#include "loopback.h"

namespace {

// Where the server process counts its HelloRetryRequests.
volatile uint64_t *helloRetryCount = nullptr;

// A connection's second ClientHello answers the server's HelloRetryRequest.
// The first marks the connection (its application data, unused otherwise).
void countHelloRetries(int writing, int, int contentType, const void *message, size_t length,
                       SSL *ssl, void *) {
    const unsigned char *bytes = static_cast<const unsigned char *>(message);
    // Only handshake messages the server receives are of interest, and an empty one has no type
    // byte to look at.
    if (writing || contentType != SSL3_RT_HANDSHAKE || length == 0 ||
        bytes[0] != SSL3_MT_CLIENT_HELLO)
        return;
    // Connections run on separate threads that may count at the same moment, so the addition is
    // atomic. Relaxed order is enough, because no other data depends on the counter.
    if (SSL_get_app_data(ssl) != nullptr) __atomic_add_fetch(helloRetryCount, 1, __ATOMIC_RELAXED);
    // Any non-null pointer would do as the mark; a new SSL object starts with null.
    SSL_set_app_data(ssl, ssl);
}

// One version, one cipher suite and one group leave nothing to negotiate, so both clients are
// measured with the same cryptography. A client whose first ClientHello brings no X25519 key share
// is sent a HelloRetryRequest, which is what the callback counts. The caller owns the context;
// null means that some setting was refused.
SSL_CTX *makeServerContext(const TestCertificate &certificate, bool tickets) {
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) return nullptr;
    bool ok = SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) == 1 &&
              SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1 &&
              SSL_CTX_set_ciphersuites(context, "TLS_AES_128_GCM_SHA256") == 1 &&
              SSL_CTX_set1_groups_list(context, "X25519") == 1 &&
              SSL_CTX_use_certificate(context, certificate.certificate) == 1 &&
              SSL_CTX_use_PrivateKey(context, certificate.key) == 1 &&
              SSL_CTX_check_private_key(context) == 1;
    // No session tickets unless asked: then neither client resumes, and
    // tickets would only add the same post-handshake records to both.  The
    // resumption figure wants one per handshake, which replaces the last.
    ok = ok && SSL_CTX_set_num_tickets(context, tickets ? 1 : 0) == 1;
    if (ok) SSL_CTX_set_msg_callback(context, countHelloRetries);
    if (!ok) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// SSL_read may return less than was asked for, at most one record at a time, hence the loop. False
// also covers the client's normal close, which is how serveRequests comes to its end.
bool readFully(SSL *ssl, void *buffer, size_t length) {
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (length > 0) {
        int got = SSL_read(ssl, bytes, static_cast<int>(length));
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// Partial writes are not enabled on the context, so SSL_write on this blocking socket takes
// everything or fails, and no loop is needed.
bool writeFully(SSL *ssl, const void *data, size_t length) {
    return length == 0 || SSL_write(ssl, data, static_cast<int>(length)) == static_cast<int>(length);
}

// Records wait in the write buffer until the client needs them.
bool flush(SSL *ssl) { return BIO_flush(SSL_get_wbio(ssl)) == 1; }

bool serveUpload(SSL *ssl, const BenchRequest &request, unsigned char *buffer) {
    uint64_t left = request.total;
    while (left > 0) {
        int got = SSL_read(ssl, buffer, BENCH_MAX_CHUNK);
        if (got <= 0) return false;
        // Clamped so that the unsigned remainder stops at zero instead of wrapping round.
        left -= static_cast<uint64_t>(got) < left ? static_cast<uint64_t>(got) : left;
    }
    unsigned char done = 1;
    // Without the flush this byte would stay in the write buffer while the client waits for it.
    return writeFully(ssl, &done, 1) && flush(ssl);
}

bool serveDownload(SSL *ssl, const BenchRequest &request, const unsigned char *buffer) {
    uint64_t left = request.total;
    while (left > 0) {
        // The last write may be shorter: 1000 bytes in chunks of 300 go out as 300, 300, 300 and
        // 100.
        size_t piece = left < request.chunk ? static_cast<size_t>(left) : request.chunk;
        if (!writeFully(ssl, buffer, piece)) return false;
        left -= piece;
    }
    return flush(ssl);
}

// Flushes in every round, unlike serveDownload, because the client may wait for this answer before
// it sends more.
bool serveEcho(SSL *ssl, const BenchRequest &request, unsigned char *buffer) {
    for (uint64_t round = 0; round < request.total; ++round) {
        if (!readFully(ssl, buffer, request.chunk) || !writeFully(ssl, buffer, request.chunk) ||
            !flush(ssl))
            return false;
    }
    return true;
}

// What a new thread needs, passed on the heap. The descriptor becomes the thread's to close; the
// context is shared by all connections.
struct Connection {
    SSL_CTX *context;
    int descriptor;
};

void serveRequests(SSL *ssl) {
    unsigned char buffer[BENCH_MAX_CHUNK];
    std::memset(buffer, 0x5c, sizeof buffer);
    BenchRequest request;
    while (readFully(ssl, &request, sizeof request)) {
        // A larger chunk would overrun the buffer in serveEcho, and a chunk of zero would keep
        // serveDownload looping without progress. The check covers uploads too, although
        // serveUpload does not use the chunk.
        if (request.chunk == 0 || request.chunk > BENCH_MAX_CHUNK) return;
        bool ok = request.command == COMMAND_UPLOAD     ? serveUpload(ssl, request, buffer)
                  : request.command == COMMAND_DOWNLOAD ? serveDownload(ssl, request, buffer)
                  : request.command == COMMAND_ECHO     ? serveEcho(ssl, request, buffer)
                                                        : false;
        if (!ok) return;
    }
}

// The server must never be what limits a client: it reads ahead (few large
// reads instead of two per record) and gathers small records into large
// writes, so both clients see the cost of their own side.
bool attachSocket(SSL *ssl, int descriptor) {
    BIO *reader = BIO_new_socket(descriptor, BIO_NOCLOSE);
    // Both directions use the same descriptor, and BIO_NOCLOSE leaves closing it to
    // serveConnection, so it is closed exactly once.
    BIO *socketWriter = BIO_new_socket(descriptor, BIO_NOCLOSE);
    BIO *buffer = BIO_new(BIO_f_buffer());
    if (reader == nullptr || socketWriter == nullptr || buffer == nullptr ||
        BIO_set_write_buffer_size(buffer, 65536) != 1) {
        BIO_free(reader);
        BIO_free(socketWriter);
        BIO_free(buffer);
        return false;
    }
    // From here the SSL object owns both BIO chains and SSL_free releases them. On the failure
    // path above they are still ours to free.
    SSL_set_bio(ssl, reader, BIO_push(buffer, socketWriter));
    SSL_set_read_ahead(ssl, 1);
    return true;
}

void *serveConnection(void *argument) {
    Connection connection = *static_cast<Connection *>(argument);
    delete static_cast<Connection *>(argument);
    SSL *ssl = SSL_new(connection.context);
    if (ssl != nullptr && attachSocket(ssl, connection.descriptor) && SSL_accept(ssl) == 1)
        serveRequests(ssl);
    SSL_free(ssl);
    close(connection.descriptor);
    return nullptr;
}

// One thread per connection, with a small stack: the memory benchmark holds a
// thousand of them open at once.
[[noreturn]] void acceptForever(SSL_CTX *context, int listener) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    // Nobody joins these threads, so they are detached and give back their stacks when they end.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    for (;;) {
        int descriptor = accept(listener, nullptr, nullptr);
        if (descriptor < 0) continue;
        int on = 1;
        // Short echo answers leave at once instead of waiting for earlier data to be acknowledged.
        setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        pthread_t thread;
        auto *connection = new Connection{context, descriptor};
        // A started thread owns the Connection and its descriptor; if none started, both are
        // released here.
        if (pthread_create(&thread, &attributes, serveConnection, connection) != 0) {
            delete connection;
            close(descriptor);
        }
    }
}

[[noreturn]] void runServerChild(SSL_CTX *context, int listener, uint32_t lifetimeSeconds) {
    // Ends the server when the benchmark dies without stopping it; the alarm below is a second
    // limit that does not depend on the parent.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(lifetimeSeconds);  // the default action of SIGALRM ends the process
    signal(SIGPIPE, SIG_IGN);
    acceptForever(context, listener);
}

}  // namespace

bool startBenchServer(const TestCertificate &certificate, uint32_t lifetimeSeconds,
                      int processor, BenchServer &out, bool tickets) {
    SSL_CTX *context = makeServerContext(certificate, tickets);
    if (context == nullptr) return false;
    uint16_t port = 0;
    int listener = listenOnLoopback(port, 4096);
    // Ordinary memory is separate after a fork. A shared mapping is what lets the parent see the
    // child's additions.
    void *shared = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (listener < 0 || shared == MAP_FAILED) {
        if (listener >= 0) close(listener);
        if (shared != MAP_FAILED) munmap(shared, sizeof(uint64_t));
        SSL_CTX_free(context);
        return false;
    }
    // Set before the fork so that the child inherits it. Starting a second server changes the
    // parent's pointer, while the first child keeps its own copy.
    helloRetryCount = static_cast<volatile uint64_t *>(shared);
    *helloRetryCount = 0;
    // Text still buffered would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    // The socket is already listening, so clients may connect straight away; the kernel queues
    // them until the child accepts.
    pid_t child = fork();
    if (child == 0) {
        if (processor >= 0) pinToProcessor(processor);
        runServerChild(context, listener, lifetimeSeconds);
    }
    // The child has its own copies of the socket and the context, so the parent drops its own
    // whether or not the fork worked.
    close(listener);
    SSL_CTX_free(context);
    if (child < 0) {
        munmap(shared, sizeof(uint64_t));
        return false;
    }
    out.process = child;
    out.port = port;
    out.helloRetries = helloRetryCount;
    return true;
}

void stopBenchServer(BenchServer &server) {
    // Makes a second call harmless, since process is set to -1 once the server has been stopped.
    if (server.process <= 0) return;
    kill(server.process, SIGTERM);
    // Collects the ended child, which would otherwise remain as a zombie, and makes sure it is
    // gone before the page is unmapped.
    waitpid(server.process, nullptr, 0);
    server.process = -1;
    if (server.helloRetries != nullptr)
        munmap(const_cast<uint64_t *>(server.helloRetries), sizeof(uint64_t));
    server.helloRetries = nullptr;
}

// May be called while the server is running and still counting; once it has been stopped the
// answer is 0.
uint64_t benchServerHelloRetries(const BenchServer &server) {
    return server.helloRetries == nullptr
               ? 0
               : __atomic_load_n(server.helloRetries, __ATOMIC_RELAXED);
}
