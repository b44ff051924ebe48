// Peers that misbehave during the handshake: garbage instead of TLS, a
// truncated record, silence, a byte now and then, a reset, a close without a
// close alert.  Each connect ends with a clear code within the wait
// allowances, and closing the socket leaves no descriptor behind.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "brenvale.h"
#include "brenvale_host.h"
#include "loopback.h"
#include "open_descriptors.h"
#include "test_time.h"

namespace {

using Clock = std::chrono::steady_clock;

// A loopback server that accepts one connection and runs a behaviour on it.
struct HostilePeer {
    int listener = -1;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    explicit HostilePeer(std::function<void(int, std::atomic<bool> &)> behaviour) {
        listener = listenOnLoopback(port, 1);
        thread = std::thread([this, behaviour] {
            int connection = accept(listener, nullptr, nullptr);
            if (connection < 0) return;
            behaviour(connection, stop);
            close(connection);
        });
    }
    ~HostilePeer() {
        stop = true;
        shutdown(listener, SHUT_RDWR);
        thread.join();
        close(listener);
    }
};

// Waits while the client is connected, up to the given time.
void holdOpen(std::atomic<bool> &stop, int milliseconds) {
    for (int waited = 0; waited < milliseconds && !stop; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Reads what the client sent, so that closing sends a FIN, not a reset.
void drainBriefly(int connection) {
    timeval wait = {0, 300000};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[4096];
    while (recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
}

void sendText(int connection, const std::string &bytes) {
    send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

struct HostileCase {
    const char *name;
    std::function<void(int, std::atomic<bool> &)> behaviour;
    bool peerCloses;  // the peer ends the connection: connect gives ERR_CONNECTION_FAILED
    double withinSeconds;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const HostileCase &c, std::ostream *out) { *out << c.name; }

class HostilePeerTest : public ::testing::TestWithParam<HostileCase> {
  protected:
    static SocketInterface tls;
    static void SetUpTestSuite() {
        SSLSetLowerInterface(hostLowerInterface());
        int32_t cell = 0;
        ASSERT_EQ(SSLEnsureStarted(&cell, 0, 5000, hostIdle), 0);
        // Straight to the destination on its own port: the peer is the server.
        SSLSetGateway("!", 0, 1);
        SSLGetInterface(&tls);
    }
};
SocketInterface HostilePeerTest::tls;

TEST_P(HostilePeerTest, HandshakeEndsWithAClearCodeAndLeavesNothingBehind) {
    const HostileCase &c = GetParam();
    int descriptorsBefore = openDescriptors();
    auto peer = std::make_unique<HostilePeer>(c.behaviour);

    SocketHandle handle = tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    ASSERT_NE(handle, SOCKET_NONE);
    SocketAddressIn destination = {};
    destination.family = ADDRESS_FAMILY_INET;
    destination.port = htons(peer->port);
    destination.address = htonl(INADDR_LOOPBACK);
    Clock::time_point began = Clock::now();
    int32_t result = tls.connect(handle, &destination, sizeof destination);
    int32_t code = SSLGetLastError();
    double seconds = std::chrono::duration<double>(Clock::now() - began).count();

    EXPECT_EQ(result, -1);
    if (c.peerCloses)
        EXPECT_EQ(code, ERR_CONNECTION_FAILED);
    else
        EXPECT_GT(code, ERR_TOOLKIT_BASE) << "a toolkit status, not a socket number";
    EXPECT_LT(seconds, scaledSeconds(c.withinSeconds));

    char byte = 0;
    EXPECT_EQ(tls.send(handle, &byte, 1, 0), -1) << "no data over a failed handshake";
    tls.close(handle);
    EXPECT_EQ(tls.close(handle), -1) << "the record is gone";
    EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
    peer.reset();
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

// The handshake's waits are bounded by the 5000 ms allowance (the count
// restarting once at the first reply), so every case ends well within 15 s.
const HostileCase CASES[] = {
    {"garbage",
     [](int fd, std::atomic<bool> &stop) {
         sendText(fd, "SSH-2.0-OpenSSH_9.2\r\n" + std::string(300, '\x7f'));
         holdOpen(stop, 15000);
     },
     false, 15},
    {"httpAnswer",
     [](int fd, std::atomic<bool> &stop) {
         sendText(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
         holdOpen(stop, 15000);
     },
     false, 15},
    {"truncatedRecord",
     [](int fd, std::atomic<bool> &stop) {
         // A server hello record that promises 16384 bytes and brings 20.
         sendText(fd, std::string("\x16\x03\x03\x40\x00", 5) + std::string(20, '\x02'));
         holdOpen(stop, 15000);
     },
     false, 15},
    {"silence", [](int, std::atomic<bool> &stop) { holdOpen(stop, 15000); }, false, 15},
    {"tricklesOneBytePerSecond",
     [](int fd, std::atomic<bool> &stop) {
         for (int k = 0; k < 15 && !stop; ++k) {
             sendText(fd, std::string(1, "\x16\x03\x03\x00\x30"[k % 5]));
             holdOpen(stop, 1000);
         }
     },
     false, 15},
    {"resetAtOnce",
     [](int fd, std::atomic<bool> &) {
         linger abort = {1, 0};
         setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
     },
     false, 15},
    {"closesWithoutAlert", [](int fd, std::atomic<bool> &) { drainBriefly(fd); }, true, 15},
    {"truncatedRecordThenClose",
     [](int fd, std::atomic<bool> &) {
         drainBriefly(fd);
         sendText(fd, std::string("\x16\x03\x03\x40\x00", 5) + std::string(20, '\x02'));
     },
     true, 15},
};

INSTANTIATE_TEST_SUITE_P(Peers, HostilePeerTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<HostileCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
