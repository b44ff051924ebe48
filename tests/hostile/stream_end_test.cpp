// How a server ends the stream, and what the host can tell of it: every
// receive at the end returns 0, and the thread's last error is then 0 when
// the server sent its close alert, 10054 when the connection ended without
// one (the server closed, or cut a record short and closed), with the OpenSSL
// toolkit and each server version.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "brenvale.h"
#include "tls_hostile_fixture.h"

namespace {

const std::string GREETING = "hello from server.test\r\n";

struct EndCase {
    const char *name;
    std::function<void(ServerSide &)> end;
    int32_t lastError;  // on every receive that returns 0
};

const EndCase CASES[] = {
    {"closeAlert",
     [](ServerSide &side) {
         SSL_shutdown(side.ssl);
         closeConnection(side);
     },
     0},
    {"closeWithoutAlert", closeConnection, WSA_E_CONNRESET},
    {"truncatedRecordThenClose",
     [](ServerSide &side) {
         // An application-data record that promises 16384 bytes and brings 100.
         writeRaw(side.fd, std::string("\x17\x03\x03\x40\x00", 5) + std::string(100, '\x5a'));
         closeConnection(side);
     },
     WSA_E_CONNRESET},
};

using EndParam = std::tuple<EndCase, ServerVersion>;

void PrintTo(const EndCase &c, std::ostream *out) { *out << c.name; }

class StreamEnd : public ::testing::TestWithParam<EndParam> {
  protected:
    void SetUp() override {
        tls = hostileWorld().tls;
        ASSERT_EQ(SSLSetGateway("!", 0, 1), 3) << "\"!\" is no server name";
        ASSERT_EQ(SSLSetCommonName("server.test"), 0);
    }
    SocketInterface tls{};
};

TEST_P(StreamEnd, ReceiveGivesZeroAndTheLastErrorTellsHow) {
    const EndCase &c = std::get<0>(GetParam());
    auto server = std::make_unique<TlsLoopbackServer>(
        hostileWorld().context(std::get<1>(GetParam())), [&c](ServerSide &side) {
            writeTls(side.ssl, GREETING);
            waitUntilSent(side.fd);
            c.end(side);
            side.faultDone();
        });
    SocketHandle handle = tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    ASSERT_NE(handle, SOCKET_NONE);
    SocketAddressIn destination = {};
    destination.family = ADDRESS_FAMILY_INET;
    destination.port = htons(server->port);
    destination.address = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(tls.connect(handle, &destination, sizeof destination), 0) << SSLGetLastError();
    ASSERT_TRUE(server->waitForFault(10000));

    RecvEnd early{};
    EXPECT_EQ(receiveBytes(handle, GREETING.size(), &early), GREETING);
    // Every later receive ends the same way.
    for (int k = 0; k < 2; ++k) {
        SSLSetLastError(55);
        char buffer[256];
        EXPECT_EQ(tls.recv(handle, buffer, sizeof buffer, 0), 0) << "receive " << k;
        EXPECT_EQ(SSLGetLastError(), c.lastError) << "receive " << k;
    }
    EXPECT_EQ(tls.close(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StreamEnd,
    ::testing::Combine(::testing::ValuesIn(CASES),
                       ::testing::Values(ServerVersion::tls12, ServerVersion::tls13WithoutTickets,
                                         ServerVersion::tls13)),
    [](const ::testing::TestParamInfo<EndParam> &info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               versionName(std::get<1>(info.param));
    });

}  // namespace
