// Straight to the destination ("!") against openssl s_server, and the
// failures of a connection, each through the upper interface.
#include <poll.h>
#include <unistd.h>

#include "e2e_fixture.h"

namespace {

class Direct : public ::testing::Test {
protected:
    void SetUp() override {
        world();
        setGateway("!", 0);
        ASSERT_EQ(SSLSetCommonName("server.test"), 0);
    }
    void TearDown() override {
        if (handle != SOCKET_NONE) world().tls.close(handle);
        SSLSetProtocolVersion(1);
    }
    SocketHandle handle = SOCKET_NONE;
};

struct VersionCase {
    int32_t protocol;     // SSLSetProtocolVersion
    const char *server;   // the one version s_server speaks
    uint16_t overhead;    // 22: TLS 1.3 with AES-GCM; 29: TLS 1.2 with AES-GCM
};

// 1 is the library's value at load: it and 2 and 3 take TLS 1.3 where the
// server has it and TLS 1.2 where not; 0 (and 4, which has neither low bit)
// take TLS 1.3 alone.
TEST_F(Direct, DataBothWaysAndTheCloseAlertEndTheStreamInEveryVersion) {
    const VersionCase cases[] = {{1, "-tls1_2", 29}, {1, "-tls1_3", 22}, {2, "-tls1_2", 29},
                                 {3, "-tls1_2", 29}, {3, "-tls1_3", 22}, {0, "-tls1_3", 22},
                                 {4, "-tls1_3", 22}};
    for (const VersionCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.protocol) + " against " + c.server);
        SSLSetProtocolVersion(c.protocol);
        uint16_t port = freePort();
        auto server = startTlsServer(port, world().serverCert, world().serverKey, {c.server});
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(openTls("server.test", port, &handle), 0);
        EXPECT_EQ(SSLGetSessionPacketOverhead(handle), c.overhead);
        EXPECT_EQ(SSLGetSessionStrength(handle), 256);
        ASSERT_TRUE(sendAll(handle, "hello from the host\n"));
        EXPECT_TRUE(server->logShows("hello from the host")) << server->log();
        server->input("hello from the server\n");
        // Once the line arrived s_server has read it: "q" comes in a read of its own.
        EXPECT_EQ(receiveUntil(handle, "\n"), "hello from the server\n");
        server->input("q\n");  // s_server sends its close alert
        bool ended = false;
        EXPECT_EQ(receive(handle, 1, &ended), "");
        EXPECT_TRUE(ended);
        char byte;
        EXPECT_EQ(world().tls.recv(handle, &byte, 1, 0), 0);  // and stays ended
        world().tls.close(handle);
        handle = SOCKET_NONE;
    }
}

TEST_F(Direct, TlsOneThreeOnlyFailsAgainstATlsOneTwoServer) {
    for (int32_t protocol : {0, 4}) {
        SSLSetProtocolVersion(protocol);
        uint16_t port = freePort();
        auto server = startTlsServer(port, world().serverCert, world().serverKey, {"-tls1_2"});
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(openTls("server.test", port, &handle), ERR_TOOLKIT_BASE + 50) << protocol;
        world().tls.close(handle);
        handle = SOCKET_NONE;
    }
}

TEST_F(Direct, KeyUpdateForcedByTheServerMidStream) {
    SSLSetProtocolVersion(3);
    uint16_t port = freePort();
    auto server = startTlsServer(port, world().serverCert, world().serverKey);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(openTls("server.test", port, &handle), 0);
    server->input("before\n");
    EXPECT_EQ(receiveUntil(handle, "\n"), "before\n");
    server->input("K\n");  // a key update that asks for ours
    // s_server takes a command from the start of one read and drops the rest.
    ASSERT_TRUE(server->inputTaken());
    server->input("after\n");
    EXPECT_EQ(receiveUntil(handle, "\n"), "after\n");
    ASSERT_TRUE(sendAll(handle, "host after update\n"));
    EXPECT_TRUE(server->logShows("host after update")) << server->log();
    // s_server reports the key update it ran for "K".
    EXPECT_NE(server->log().find("SSL_do_handshake -> 1"), std::string::npos) << server->log();
}

struct FailureCase {
    const char *name;
    const char *host;
    int32_t want;
};

TEST_F(Direct, CertificateFailuresHaveTheirCodes) {
    struct Served {
        const char *what;
        std::string cert, key;
        int32_t want;
    } cases[] = {
        {"another name", world().otherCert, world().otherKey, ERR_TOOLKIT_BASE + 59},
        {"untrusted issuer", world().strangerCert, world().strangerKey, ERR_TOOLKIT_BASE + 58},
    };
    for (const Served &c : cases) {
        uint16_t port = freePort();
        auto server = startTlsServer(port, c.cert, c.key);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(openTls("server.test", port, &handle), c.want) << c.what;
        world().tls.close(handle);
        handle = SOCKET_NONE;
    }
}

TEST_F(Direct, AWildcardCertificateServesOneLabelBelowItsDomain) {
    uint16_t port = freePort();
    auto server = startTlsServer(port, world().wildcardCert, world().wildcardKey);
    ASSERT_NE(server, nullptr);
    struct {
        const char *name;
        int32_t want;
    } cases[] = {{"a.x.test", 0}, {"a.b.x.test", ERR_TOOLKIT_BASE + 59}};
    for (const auto &c : cases) {
        ASSERT_EQ(SSLSetCommonName(c.name), 0);
        EXPECT_EQ(openTls(c.name, port, &handle), c.want) << c.name;
        world().tls.close(handle);
        handle = SOCKET_NONE;
    }
}

// The library's name check ends at the blank and would pass "server.test"
// while the server name indication carried the whole text.
TEST_F(Direct, AnExpectedNameWithABlankIsRefused) {
    uint16_t port = freePort();
    auto server = startTlsServer(port, world().serverCert, world().serverKey);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(SSLSetCommonName("server.test evil.test"), 0);
    EXPECT_EQ(openTls("server.test", port, &handle), ERR_TOOLKIT_BASE + 70);
}

TEST_F(Direct, APeerThatClosesDuringTheHandshakeOrRefusesFailsTheConnection) {
    // Reads the client's whole hello, then closes in order (no reset).
    TcpServer closer([](int fd) {
        char hello[4096];
        pollfd wait{fd, POLLIN, 0};
        while (poll(&wait, 1, 200) > 0 && read(fd, hello, sizeof hello) > 0) {}
    });
    EXPECT_EQ(openTls("server.test", closer.port(), &handle), ERR_CONNECTION_FAILED);
    world().tls.close(handle);
    handle = SOCKET_NONE;
    EXPECT_EQ(openTls("server.test", freePort(), &handle), ERR_CONNECTION_FAILED);
}

TEST_F(Direct, APeerThatNeverAnswersIsEndedByTheHandshakeAllowance) {
    std::atomic<bool> done{false};
    TcpServer silent([&done](int) {
        while (!done) usleep(10 * 1000);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(openTls("silent.test", silent.port(), &handle), ERR_TOOLKIT_BASE + 4);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 4.0);   // the 5-second allowance, waited out by the idle routine
    EXPECT_LT(seconds, scaledSeconds(15.0));
    done = true;
}

}  // namespace
