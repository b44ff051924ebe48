// A host cancels a connection by closing its socket from the idle routine:
// with the real toolkit, whose engine is inside its handshake, read or write
// on that socket at the time, the call in progress ends with -1 and 10004
// and nothing is used after it is released (the sanitizer build runs this).
// A send or receive from there on the same socket is refused instead, and
// the stream goes on whole.
#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "brenvale_host.h"
#include "e2e_fixture.h"

namespace {

constexpr int PEER_WAIT_MS = 10000;

// The socket the idle routine closes on its third call, and what that close gave.
SocketHandle cancelTarget = SOCKET_NONE;
int idleCallsBeforeCancel = 0;
int32_t cancelResult = 99;

int32_t BV_CALL cancellingIdle(int32_t milliseconds) {
    hostIdle(milliseconds);
    if (cancelTarget != SOCKET_NONE && ++idleCallsBeforeCancel == 3) {
        cancelResult = world().tls.close(cancelTarget);
        cancelTarget = SOCKET_NONE;
    }
    return 0;
}

// A peer that never answers: TCP only, or TLS up to the end of the handshake.
// It reads nothing and waits until the client ends its side or it is stopped.
struct SilentPeer {
    explicit SilentPeer(bool tls)
        : server([this, tls](int fd) {
              SSL_CTX *context = tls ? SSL_CTX_new(TLS_server_method()) : nullptr;
              SSL *ssl = nullptr;
              if (context != nullptr) {
                  SSL_CTX_use_certificate_file(context, world().serverCert.c_str(), SSL_FILETYPE_PEM);
                  SSL_CTX_use_PrivateKey_file(context, world().serverKey.c_str(), SSL_FILETYPE_PEM);
                  ssl = SSL_new(context);
                  SSL_set_fd(ssl, fd);
              }
              if (ssl == nullptr || SSL_accept(ssl) == 1) awaitHangUp(fd);
              SSL_free(ssl);
              SSL_CTX_free(context);
          }) {}
    ~SilentPeer() { stop = true; }  // before the server's threads are joined

    void awaitHangUp(int fd) {
        for (int waited = 0; waited < PEER_WAIT_MS && !stop; waited += 20) {
            pollfd entry{fd, POLLRDHUP, 0};
            if (poll(&entry, 1, 20) != 0) return;
        }
    }
    uint16_t port() const { return server.port(); }

    std::atomic<bool> stop{false};
    TcpServer server;  // last: its threads use stop
};

class CloseFromIdle : public ::testing::Test {
  protected:
    void SetUp() override {
        world();
        setGateway("!", 0);
        ASSERT_EQ(SSLSetCommonName("server.test"), 0);
        cancelTarget = SOCKET_NONE;
        idleCallsBeforeCancel = 0;
        cancelResult = 99;
        int32_t cell = 0;
        ASSERT_EQ(SSLEnsureStarted(&cell, 0, 5000, cancellingIdle), 0);  // the idle routine only
    }
    void TearDown() override {
        int32_t cell = 0;
        SSLEnsureStarted(&cell, 0, 5000, hostIdle);
    }
    SocketInterface &tls = world().tls;
};

TEST_F(CloseFromIdle, CancelsAHandshakeAReceiveAndASend) {
    {
        auto peer = std::make_unique<SilentPeer>(false);
        SocketHandle handle = tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
        cancelTarget = handle;
        HostEntry *entry = tls.hostByName("server.test");
        ASSERT_NE(entry, nullptr);
        SocketAddressIn to{};
        to.family = ADDRESS_FAMILY_INET;
        to.port = htons(peer->port());
        memcpy(&to.address, entry->addressList[0], 4);
        EXPECT_EQ(tls.connect(handle, &to, sizeof to), -1);
        EXPECT_EQ(SSLGetLastError(), WSA_E_INTR) << "the handshake";
        EXPECT_EQ(cancelResult, 0);
        EXPECT_EQ(tls.close(handle), -1);  // gone already
        EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
    }
    {
        auto peer = std::make_unique<SilentPeer>(true);
        SocketHandle handle = SOCKET_NONE;
        ASSERT_EQ(openTls("server.test", peer->port(), &handle), 0);
        idleCallsBeforeCancel = 0;
        cancelTarget = handle;
        char buffer[64];
        EXPECT_EQ(tls.recv(handle, buffer, sizeof buffer, 0), -1);
        EXPECT_EQ(SSLGetLastError(), WSA_E_INTR) << "the receive";
        EXPECT_EQ(cancelResult, 0);
    }
    {
        // It reads nothing: the send fills the sockets' buffers and waits.
        auto peer = std::make_unique<SilentPeer>(true);
        SocketHandle handle = SOCKET_NONE;
        ASSERT_EQ(openTls("server.test", peer->port(), &handle), 0);
        idleCallsBeforeCancel = 0;
        cancelTarget = handle;
        const std::string data(64 << 20, 'u');
        EXPECT_EQ(tls.send(handle, data.data(), (int32_t)data.size(), 0), -1);
        EXPECT_EQ(SSLGetLastError(), WSA_E_INTR) << "the send";
        EXPECT_EQ(cancelResult, 0);
    }
}

// A send and a receive from the idle routine on the socket whose receive is
// waiting there, while the engine is inside its read: both are refused with
// 10036, and the stream goes on whole.
std::atomic<bool> nestedDone{false};
SocketHandle nestTarget = SOCKET_NONE;
int32_t nestedSend = 99, nestedSendError = 0, nestedRecv = 99, nestedRecvError = 0;

int32_t BV_CALL nestingIdle(int32_t milliseconds) {
    hostIdle(milliseconds);
    if (nestTarget == SOCKET_NONE) return 0;
    SocketHandle handle = nestTarget;
    nestTarget = SOCKET_NONE;
    nestedSend = world().tls.send(handle, "nested", 6, 0);
    nestedSendError = SSLGetLastError();
    char buffer[64];
    nestedRecv = world().tls.recv(handle, buffer, sizeof buffer, 0);
    nestedRecvError = SSLGetLastError();
    nestedDone = true;
    return 0;
}

// Speaks once the nested calls are done (or after PEER_WAIT_MS), then
// answers each piece it reads with that piece and "-ok".
struct AnsweringPeer {
    AnsweringPeer()
        : server([this](int fd) {
              SSL_CTX *context = SSL_CTX_new(TLS_server_method());
              SSL_CTX_use_certificate_file(context, world().serverCert.c_str(), SSL_FILETYPE_PEM);
              SSL_CTX_use_PrivateKey_file(context, world().serverKey.c_str(), SSL_FILETYPE_PEM);
              SSL *ssl = SSL_new(context);
              SSL_set_fd(ssl, fd);
              if (SSL_accept(ssl) == 1) converse(ssl);
              SSL_free(ssl);
              SSL_CTX_free(context);
          }) {}
    ~AnsweringPeer() { stop = true; }

    void converse(SSL *ssl) {
        for (int waited = 0; waited < PEER_WAIT_MS && !nestedDone && !stop; waited += 10)
            poll(nullptr, 0, 10);
        if (SSL_write(ssl, "answer", 6) != 6) return;
        char piece[256];
        int got;
        while ((got = SSL_read(ssl, piece, sizeof piece)) > 0) {
            std::string reply = std::string(piece, (size_t)got) + "-ok";
            if (SSL_write(ssl, reply.data(), (int)reply.size()) <= 0) return;
        }
    }
    uint16_t port() const { return server.port(); }

    std::atomic<bool> stop{false};
    TcpServer server;  // last: its threads use stop
};

class NestedInWait : public CloseFromIdle {};

TEST_F(NestedInWait, SendAndReceiveAreRefusedAndTheStreamStaysWhole) {
    nestedDone = false;
    nestTarget = SOCKET_NONE;
    int32_t cell = 0;
    ASSERT_EQ(SSLEnsureStarted(&cell, 0, 5000, nestingIdle), 0);
    auto peer = std::make_unique<AnsweringPeer>();
    SocketHandle handle = SOCKET_NONE;
    ASSERT_EQ(openTls("server.test", peer->port(), &handle), 0);
    nestTarget = handle;
    EXPECT_EQ(receive(handle, 6), "answer");
    EXPECT_TRUE(nestedDone) << "the idle routine never ran during the receive";
    EXPECT_EQ(nestedSend, -1);
    EXPECT_EQ(nestedSendError, WSA_E_INPROGRESS);
    EXPECT_EQ(nestedRecv, -1);
    EXPECT_EQ(nestedRecvError, WSA_E_INPROGRESS);
    ASSERT_TRUE(sendAll(handle, "after"));
    EXPECT_EQ(receive(handle, 8), "after-ok");
    EXPECT_EQ(tls.close(handle), 0);
}

}  // namespace
