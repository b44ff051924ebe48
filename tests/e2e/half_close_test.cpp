// The toolkit's half-close: after the host's last bytes the close alert ends
// the sending direction, and what the server sends after it still arrives.
// The server reads to the end of the client's stream, says whether that end
// was a close alert, then answers and closes with its own alert.
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <memory>

#include "e2e_fixture.h"
#include "varnex_b.h"

namespace {

const int SERVER_WAIT_SECONDS = 10 * timeScale();

SSL_CTX *makeContext(int version) {
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(context, version);
    SSL_CTX_set_max_proto_version(context, version);
    SSL_CTX_use_certificate_file(context, world().serverCert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context, world().serverKey.c_str(), SSL_FILETYPE_PEM);
    return context;
}

// Answers "N bytes, then a close alert" or "N bytes, then a cut".
void answerAfterTheEnd(SSL_CTX *context, int fd) {
    timeval limit{SERVER_WAIT_SECONDS, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL *ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        char buffer[4096];
        size_t got = 0, total = 0;
        while (SSL_read_ex(ssl, buffer, sizeof buffer, &got) == 1) total += got;
        bool alert = SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN;
        std::string answer =
            std::to_string(total) + (alert ? " bytes, then a close alert" : " bytes, then a cut");
        SSL_write(ssl, answer.data(), (int)answer.size());
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
}

struct Case {
    const char *name;
    int serverVersion;  // the one version the server speaks; the library offers both
};
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class HalfClose : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        world();
        setGateway("!", 0);
        ASSERT_EQ(SSLSetCommonName("server.test"), 0);
        context_.reset(makeContext(GetParam().serverVersion));
        server_ = std::make_unique<TcpServer>(
            [this](int fd) { answerAfterTheEnd(context_.get(), fd); });
    }
    void TearDown() override { server_.reset(); }  // its threads use the context

    // 0, or the code of the failed connect (openTls).
    int32_t connectToServer(SocketHandle *handle) {
        return openTls("server.test", server_->port(), handle);
    }

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX *)> context_{nullptr, SSL_CTX_free};
    std::unique_ptr<TcpServer> server_;
};

TEST_P(HalfClose, TheAnswerAfterOurCloseAlertArrives) {
    SocketHandle handle = SOCKET_NONE;
    ASSERT_EQ(connectToServer(&handle), 0);
    ASSERT_TRUE(sendAll(handle, "hello"));
    char none = 0;
    varnexEndSendingOnNextWrite();
    EXPECT_EQ(world().tls.send(handle, &none, 0, 0), 0);
    bool ended = false;
    EXPECT_EQ(receive(handle, 1000, &ended), "5 bytes, then a close alert");
    EXPECT_TRUE(ended);
    // Nothing goes out after the alert; close sends no second one.
    EXPECT_EQ(world().tls.send(handle, "more", 4, 0), -1);
    EXPECT_EQ(world().tls.close(handle), 0);
}

TEST_P(HalfClose, TheRequestIsForOneWriteOnly) {
    SocketHandle handle = SOCKET_NONE;
    ASSERT_EQ(connectToServer(&handle), 0);
    varnexEndSendingOnNextWrite();
    ASSERT_TRUE(sendAll(handle, "abc"));  // this Write ends the direction behind its bytes
    bool ended = false;
    EXPECT_EQ(receive(handle, 1000, &ended), "3 bytes, then a close alert");
    EXPECT_EQ(world().tls.close(handle), 0);

    // The next connection's sends are plain sends again.
    ASSERT_EQ(connectToServer(&handle), 0);
    ASSERT_TRUE(sendAll(handle, "one"));
    ASSERT_TRUE(sendAll(handle, "two"));
    EXPECT_EQ(world().tls.close(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, HalfClose,
                         ::testing::Values(Case{"tls13", TLS1_3_VERSION},
                                           Case{"tls12", TLS1_2_VERSION}),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

}  // namespace
