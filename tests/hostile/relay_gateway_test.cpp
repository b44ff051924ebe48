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
#include "brenvale_posix.h"
#include "password_scrambler.h"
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
    // the handshake (5000 ms) ends it long before the 16 KiB bound is reached:
    // the answer did not come in time.
    {"endlessHeader",
     [](ServerSide &side) {
         writeTls(side.ssl, "HTTP/1.1 200 OK\r\n");
         for (int k = 0; k < 600 && !*side.stop; ++k) {
             writeTls(side.ssl, "X-Filler-" + std::to_string(k) + ": more\r\n");
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
     },
     ERR_TOOLKIT_BASE + VARNEX_RELAY_NO_ANSWER, 8},
    // The handshake finishes and the gateway stays silent: what ran out is
    // the wait for its answer, not the handshake.
    {"neverAnswers", [](ServerSide &side) { holdOpen(side, 12000); },
     ERR_TOOLKIT_BASE + VARNEX_RELAY_NO_ANSWER, 8},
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
    EXPECT_LT(seconds, scaledSeconds(c.withinSeconds));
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

// A peer that asks for Basic credentials on a connection it keeps open, and
// keeps the Proxy-Authorization line it is sent (empty when none came).
ServerScript askingForCredentials(std::string *authorization) {
    return [authorization](ServerSide &side) {
        readHeader(side.ssl);
        writeTls(side.ssl, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                           "Proxy-Authenticate: Basic realm=\"relay\"\r\nContent-Length: 0\r\n\r\n");
        std::string request = readHeader(side.ssl);
        size_t line = request.find("Proxy-Authorization:");
        if (line != std::string::npos)
            *authorization = request.substr(line, request.find("\r\n", line) - line);
        if (!request.empty()) writeTls(side.ssl, "HTTP/1.1 200 Connection established\r\n\r\n");
        holdOpen(side, 12000);
    };
}

class StoredCredentials : public ::testing::Test {
  protected:
    void SetUp() override {
        hostileWorld();  // started first: start-up empties the store
        char scrambled[64];
        ASSERT_GT(scrambleHostPassword((const uint8_t *)"s3cret", 6, scrambled, sizeof scrambled), 0);
        SSLSetCredentials("alice", scrambled);
        ASSERT_EQ(posixScriptDialogInput("", 0), 0);  // a dialog, if one is shown, is cancelled
    }
    void TearDown() override {
        posixScriptDialogInput(nullptr, 0);
        SSLSetCredentials("", "");
        SSLSetCommonName("relay.test");
    }
    // Through a peer that asks for credentials: the connect's code (0 when
    // connected) and the Proxy-Authorization line the peer was sent.
    int32_t connectAsked(const char *gateway, const char *destination, std::string *authorization) {
        SocketInterface tls = hostileWorld().tls;
        auto peer = std::make_unique<TlsLoopbackServer>(hostileWorld().context(ServerVersion::tls13),
                                                        askingForCredentials(authorization));
        SSLSetGateway(gateway, peer->port, 1);  // a relay's name is also the expected name
        if (strcmp(gateway, "*") == 0) SSLSetCommonName(destination);
        if (removeNameCheck) SSLSetCommonName(nullptr);
        SocketHandle handle = tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
        HostEntry *entry = tls.hostByName(destination);
        SocketAddressIn to = {};
        to.family = ADDRESS_FAMILY_INET;
        to.port = htons(443);
        memcpy(&to.address, entry->addressList[0], 4);
        int32_t code = tls.connect(handle, &to, sizeof to) == 0 ? 0 : SSLGetLastError();
        tls.close(handle);
        port = peer->port;
        return code;
    }
    std::string dialogShown() {
        char transcript[8192];
        posixDialogTranscript(transcript, sizeof transcript);
        return transcript;
    }
    uint16_t port = 0;  // of the last peer
    bool removeNameCheck = false;
};

// "alice:s3cret"
const char ALICE[] = "Proxy-Authorization: Basic YWxpY2U6czNjcmV0";

// The first gateway that asks gets the stored credentials; a relay the host
// moved to and a "*"-mode destination with a valid certificate for its own
// name do not: they are asked about in the dialog, which names them.
TEST_F(StoredCredentials, GoOnlyToTheFirstGatewayThatAsksNotToLaterPeers) {
    std::string sent;
    EXPECT_EQ(connectAsked("relay.test", "destination.test", &sent), 0);
    EXPECT_EQ(sent, ALICE);
    EXPECT_EQ(dialogShown(), "");

    sent.clear();
    EXPECT_EQ(connectAsked("relay.test", "destination.test", &sent), ERR_TOOLKIT_BASE + 63);
    EXPECT_EQ(sent, "");
    EXPECT_NE(dialogShown().find("relay.test:" + std::to_string(port) + " asks for a user name"),
              std::string::npos) << dialogShown();

    sent.clear();
    EXPECT_EQ(connectAsked("*", "server.test", &sent), ERR_TOOLKIT_BASE + 63);
    EXPECT_EQ(sent, "");
    EXPECT_NE(dialogShown().find("server.test:" + std::to_string(port) + " asks for a user name"),
              std::string::npos) << dialogShown();
}

TEST_F(StoredCredentials, NeverGoUnaskedWhileTheNameCheckIsRemoved) {
    removeNameCheck = true;
    std::string sent;
    EXPECT_EQ(connectAsked("relay.test", "destination.test", &sent), ERR_TOOLKIT_BASE + 63);
    EXPECT_EQ(sent, "");
    EXPECT_NE(dialogShown().find("127.0.0.1:" + std::to_string(port) + " asks for a user name"),
              std::string::npos) << dialogShown();
}

INSTANTIATE_TEST_SUITE_P(Answers, RelayGateway, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<GatewayCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
