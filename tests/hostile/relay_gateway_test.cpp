// A relay gateway that answers CONNECT badly: an endless header, one a byte
// larger than the toolkit reads, a malformed status line, a refusal, a close
// before any answer; and good answers with the destination's first bytes
// behind them, one short and one just within the bound.  Each connect ends
// with its status within the wait allowances, the first receive gets the
// bytes behind a good answer, and closing leaves no record and no descriptor
// behind.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "brenvale.h"
#include "tls_hostile_fixture.h"
#include "varnex_b.h"

namespace {

const std::string DESTINATION_GREETING = "destination.test says hello\r\n";

void answer(ServerSide &side, const std::string &text) {
    writeTls(side.ssl, text);
    holdOpen(side, 12000);
}

// A 200 answer of exactly `size` bytes, blank line included.
std::string answerOfSize(size_t size) {
    std::string header = "HTTP/1.1 200 Connection established\r\n";
    size_t left = size - header.size() - 2;
    while (left >= 110) {
        header += "X-Pad: " + std::string(91, 'p') + "\r\n";
        left -= 100;
    }
    header += "X-Pad: " + std::string(left - 9, 'p') + "\r\n";
    return header + "\r\n";
}

// The gateway opens the tunnel and then plays the destination: the status
// line goes in a record of its own, the rest of the answer and the greeting
// in the next one; then it answers one ping.
std::function<void(ServerSide &)> tunnelWithAnswer(std::string header) {
    return [header](ServerSide &side) {
        size_t statusLine = header.find('\n') + 1;
        writeTls(side.ssl, header.substr(0, statusLine));
        writeTls(side.ssl, header.substr(statusLine) + DESTINATION_GREETING);
        if (readRequestLine(side.ssl) == "ping\n") writeTls(side.ssl, "pong\n");
        SSL_shutdown(side.ssl);
        holdOpen(side, 12000);
    };
}

struct GatewayCase {
    const char *name;
    std::function<void(ServerSide &)> behaviour;  // after reading the CONNECT request
    int32_t connectCode;                          // 0: connected
    double withinSeconds;
};

void PrintTo(const GatewayCase &c, std::ostream *out) { *out << c.name; }

const GatewayCase CASES[] = {
    // Header lines trickle in without the blank line; the wait allowance of
    // the handshake (5000 ms) ends it long before the 16 KiB bound is reached.
    {"endlessHeader",
     [](ServerSide &side) {
         writeTls(side.ssl, "HTTP/1.1 200 OK\r\n");
         for (int k = 0; k < 600 && !*side.stop; ++k) {
             writeTls(side.ssl, "X-Filler-" + std::to_string(k) + ": more\r\n");
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
     },
     ERR_TOOLKIT_BASE + 4, 8},
    // One byte over the bound: the blank line's last byte does not fit.
    {"headerOneByteOverTheBound",
     [](ServerSide &side) { answer(side, answerOfSize(VARNEX_RELAY_HEADER_LIMIT + 1)); },
     ERR_TOOLKIT_BASE + VARNEX_RELAY_BAD_ANSWER, 3},
    {"fourDigitStatus", [](ServerSide &side) { answer(side, "HTTP/1.1 2000 OK\r\n\r\n"); },
     ERR_TOOLKIT_BASE + VARNEX_RELAY_BAD_ANSWER, 3},
    {"badGateway",
     [](ServerSide &side) {
         answer(side, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
     },
     ERR_TOOLKIT_BASE + VARNEX_RELAY_REFUSED, 3},
    // The lower receive sees the close: the peer closed during the handshake.
    {"closesBeforeAnswering", closeConnection, ERR_CONNECTION_FAILED, 3},
    // Its close alert ends the answer before it began; the connection itself is
    // not seen to close, so this is the toolkit's answer that ended early.
    {"closeAlertBeforeAnswering",
     [](ServerSide &side) {
         SSL_shutdown(side.ssl);
         holdOpen(side, 12000);
     },
     ERR_TOOLKIT_BASE + VARNEX_RELAY_BAD_ANSWER, 3},
    {"answerWithDestinationBytesBehindIt",
     tunnelWithAnswer("HTTP/1.1 200 Connection established\r\n\r\n"), 0, 3},
    // The answer fills all but 4 bytes of the header buffer: the greeting is
    // cut between the 4 bytes read with the header and the rest of its
    // record, which the engine keeps until the first receive.
    {"answerJustWithinTheBound", tunnelWithAnswer(answerOfSize(VARNEX_RELAY_HEADER_LIMIT - 4)),
     0, 3},
};

// Connects to destination.test port 443 through the gateway; the name is
// recorded and stands for a pseudo address, so only the gateway resolves it.
int32_t connectThroughGateway(const SocketInterface &tls, SocketHandle handle) {
    HostEntry *destination = tls.hostByName("destination.test");
    if (destination == nullptr) return -1;
    SocketAddressIn to = {};
    to.family = ADDRESS_FAMILY_INET;
    to.port = htons(443);
    memcpy(&to.address, destination->addressList[0], 4);
    return tls.connect(handle, &to, sizeof to);
}

class RelayGateway : public ::testing::TestWithParam<GatewayCase> {
  protected:
    void SetUp() override { tls = hostileWorld().tls; }
    SocketInterface tls{};
};

TEST_P(RelayGateway, ConnectEndsWithTheAnswersStatusAndLeavesNothingBehind) {
    const GatewayCase &c = GetParam();
    int descriptorsBefore = openDescriptors();
    std::string request;
    auto gateway = std::make_unique<TlsLoopbackServer>(
        hostileWorld().context(ServerVersion::tls13), [&c, &request](ServerSide &side) {
            request = readHeader(side.ssl);
            c.behaviour(side);
        });
    // The gateway's name is also the name its certificate must carry.
    ASSERT_EQ(SSLSetGateway("relay.test", gateway->port, 1), 0);

    SocketHandle handle = tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    ASSERT_NE(handle, SOCKET_NONE);
    auto began = std::chrono::steady_clock::now();
    int32_t connected = connectThroughGateway(tls, handle);
    int32_t code = connected == 0 ? 0 : SSLGetLastError();
    double seconds = secondsSince(began);

    EXPECT_EQ(connected, c.connectCode == 0 ? 0 : -1);
    EXPECT_EQ(code, c.connectCode);
    EXPECT_LT(seconds, c.withinSeconds);
    if (connected == 0) {
        // The destination's first bytes came with the gateway's answer.
        RecvEnd end{};
        EXPECT_EQ(receiveBytes(handle, DESTINATION_GREETING.size(), &end), DESTINATION_GREETING);
        EXPECT_TRUE(sendAll(handle, "ping\n"));
        EXPECT_EQ(receiveBytes(handle, 5, &end), "pong\n");
        EXPECT_EQ(receiveEnd(handle).result, 0);
    }

    EXPECT_EQ(tls.close(handle), 0);
    EXPECT_EQ(SSLGetSessionStrength(handle), 0) << "the record is gone";
    EXPECT_EQ(tls.close(handle), -1);
    EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
    gateway.reset();
    EXPECT_EQ(request.rfind("CONNECT destination.test:443 HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

// A gateway that refused the destination is no tunnel, in either direction:
// what the host sends on the failed socket must not reach the gateway, and the
// body of the refusal must not reach the host as the destination's bytes.
TEST(RelayGatewayRefusal, NothingCrossesATunnelTheGatewayRefused) {
    SocketInterface tls = hostileWorld().tls;
    int descriptorsBefore = openDescriptors();
    std::string afterAnswer;
    auto gateway = std::make_unique<TlsLoopbackServer>(
        hostileWorld().context(ServerVersion::tls13), [&afterAnswer](ServerSide &side) {
            readHeader(side.ssl);
            // The body in a record of its own, after the header.
            writeTls(side.ssl, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 16\r\n\r\n");
            writeTls(side.ssl, "no such host :(\n");
            timeval wait = {1, 0};
            setsockopt(side.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            afterAnswer = readRequestLine(side.ssl);
        });
    ASSERT_EQ(SSLSetGateway("relay.test", gateway->port, 1), 0);
    SocketHandle handle = tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    ASSERT_EQ(connectThroughGateway(tls, handle), -1);
    EXPECT_EQ(SSLGetLastError(), ERR_TOOLKIT_BASE + VARNEX_RELAY_REFUSED);

    EXPECT_EQ(tls.send(handle, "secret\n", 7, 0), -1);
    EXPECT_GT(SSLGetLastError(), ERR_TOOLKIT_BASE) << "a toolkit status, not would-block";
    char buffer[64];
    EXPECT_EQ(tls.recv(handle, buffer, sizeof buffer, 0), -1);
    EXPECT_GT(SSLGetLastError(), ERR_TOOLKIT_BASE) << "a toolkit status, not would-block";
    EXPECT_EQ(tls.close(handle), 0);
    gateway.reset();
    EXPECT_EQ(afterAnswer, "");
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

INSTANTIATE_TEST_SUITE_P(Answers, RelayGateway, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<GatewayCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
