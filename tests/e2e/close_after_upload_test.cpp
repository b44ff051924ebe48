// An upload closed at once after its last send reaches the peer whole and
// ends with the close alert, although the server's TLS 1.3 session tickets
// were never read by the host: the close must not turn into a TCP reset,
// which throws away what the peer has not read yet.  Shown for a host with
// the plain-sockets lower interface and for one whose lower close is a bare
// close().
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "brenvale_posix.h"
#include "e2e_fixture.h"

namespace {

constexpr int RUNS = 20;
const int SERVER_WAIT_SECONDS = 10 * timeScale();

// What the server took from one connection.
struct Upload {
    size_t bytes = 0;
    std::string digest;
    bool closeAlert = false;  // the stream ended with the peer's close alert
};

// A TLS 1.3 server on 127.0.0.1 that sends two session tickets after the
// handshake, as servers do by default, and then reads each upload to its end.
class UploadServer {
  public:
    UploadServer() : server_([this](int fd) { serve(fd); }) {}
    uint16_t port() const { return server_.port(); }

    // The next finished upload; false when none came within the bound.
    bool next(Upload *upload) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::seconds(SERVER_WAIT_SECONDS),
                               [this] { return !uploads_.empty(); }))
            return false;
        *upload = uploads_.front();
        uploads_.pop_front();
        return true;
    }

  private:
    static SSL_CTX *makeContext() {
        SSL_CTX *context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
        SSL_CTX_set_num_tickets(context, 2);
        SSL_CTX_use_certificate_file(context, world().serverCert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context, world().serverKey.c_str(), SSL_FILETYPE_PEM);
        return context;
    }

    void serve(int fd) {
        timeval limit{SERVER_WAIT_SECONDS, 0};  // a stalled client cannot hold the server
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL *ssl = SSL_new(context_.get());
        SSL_set_fd(ssl, fd);
        Upload upload;
        if (SSL_accept(ssl) == 1) {
            // Busy for a moment before it reads, as a server may be: the
            // upload meanwhile waits in the sockets' buffers, where a reset
            // would destroy it.
            usleep(20 * 1000);
            upload = readToEnd(ssl);
            if (upload.closeAlert) SSL_shutdown(ssl);  // answers with its own
        }
        SSL_free(ssl);
        std::lock_guard<std::mutex> lock(mutex_);
        uploads_.push_back(upload);
        arrived_.notify_one();
    }

    static Upload readToEnd(SSL *ssl) {
        Upload upload;
        EVP_MD_CTX *hash = EVP_MD_CTX_new();
        EVP_DigestInit(hash, EVP_sha256());
        std::vector<char> buffer(1 << 16);
        size_t got = 0;
        while (SSL_read_ex(ssl, buffer.data(), buffer.size(), &got) == 1) {
            EVP_DigestUpdate(hash, buffer.data(), got);
            upload.bytes += got;
        }
        upload.closeAlert = SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN;
        unsigned char digest[32];
        EVP_DigestFinal(hash, digest, nullptr);
        EVP_MD_CTX_free(hash);
        upload.digest = std::string((const char *)digest, sizeof digest);
        return upload;
    }

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX *)> context_{makeContext(), SSL_CTX_free};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Upload> uploads_;
    TcpServer server_;  // last: its threads use the members above
};

// A host's own lower close that does nothing but close the descriptor (the
// stand-in's error bookkeeping aside): no shutdown, no drain.
int32_t BV_CALL bareClose(SocketHandle handle) {
    posixForgetSocket(handle);
    return close(handle) == 0 ? 0 : -1;
}

enum class LowerClose { plainSockets, bare };

struct Case {
    const char *name;
    LowerClose lowerClose;
    size_t size;
};
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class CloseAfterUpload : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        world();
        setGateway("!", 0);
        ASSERT_EQ(SSLSetCommonName("server.test"), 0);
        SSLSetProtocolVersion(3);  // offers TLS 1.3
        saved_ = *SSLGetLowerInterface();
        SocketInterface lower = saved_;
        if (GetParam().lowerClose == LowerClose::bare) lower.close = bareClose;
        SSLSetLowerInterface(&lower);  // sockets keep their own copy
    }
    void TearDown() override {
        SSLSetLowerInterface(&saved_);
        SSLSetProtocolVersion(1);
    }
    SocketInterface saved_{};
};

TEST_P(CloseAfterUpload, PeerReceivesEveryByteAndTheCloseAlert) {
    const std::string data = pattern(GetParam().size, 11);
    const std::string digest = digestOf(data);
    UploadServer server;
    int whole = 0;
    for (int run = 0; run < RUNS; ++run) {
        SocketHandle handle = SOCKET_NONE;
        ASSERT_EQ(openTls("server.test", server.port(), &handle), 0) << "run " << run;
        ASSERT_TRUE(sendAll(handle, data)) << "run " << run;
        EXPECT_EQ(world().tls.close(handle), 0) << "run " << run;
        Upload upload;
        ASSERT_TRUE(server.next(&upload)) << "run " << run;
        bool complete = upload.bytes == data.size() && upload.digest == digest && upload.closeAlert;
        EXPECT_TRUE(complete) << "run " << run << ": " << upload.bytes << " of " << data.size()
                              << " bytes, close alert " << (upload.closeAlert ? "came" : "missing");
        whole += complete;
    }
    EXPECT_EQ(whole, RUNS);
}

INSTANTIATE_TEST_SUITE_P(
    TlsThirteenWithTickets, CloseAfterUpload,
    ::testing::Values(Case{"plainSockets_1MB", LowerClose::plainSockets, 1000000},
                      Case{"plainSockets_30MB", LowerClose::plainSockets, 30000000},
                      Case{"bareClose_1MB", LowerClose::bare, 1000000},
                      Case{"bareClose_30MB", LowerClose::bare, 30000000}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
