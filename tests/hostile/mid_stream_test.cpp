// Peers that misbehave on an established connection, straight to the
// destination ("!"): the server greets, takes a request, sends its reply and
// then resets, closes without a close alert, truncates a record, sends
// garbage or goes silent.  The client reads the reply only after the fault has
// happened, so the bytes wait in the lower socket when the fault arrives; every
// one of them must reach the host before the stream ends with a clear result,
// and closing leaves no record and no descriptor behind.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "brenvale.h"
#include "tls_hostile_fixture.h"

namespace {

const std::string GREETING = "hello from server.test\r\n";

// Larger than two records, so the reply arrives in several.
std::string replyBytes() {
    std::string reply;
    for (int k = 0; reply.size() < 40000; ++k) reply += "reply line " + std::to_string(k) + "\n";
    return reply;
}

struct MidStreamCase {
    const char *name;
    bool replies;                          // false: the reply never comes
    std::function<void(ServerSide &)> fault;
    int32_t endResult;                     // of the receive after the last byte
    int32_t endCode;                       // the thread's last error, when -1
    double withinSeconds;
    int32_t closeResult;                   // the close alert cannot go out after a reset
    int32_t closeCode;                     // or after the toolkit's own fatal alert
};

const MidStreamCase CASES[] = {
    // The lower receive's reset reaches the host as it is: the library adds
    // nothing to a transport failure.
    {"reset", true, resetConnection, -1, 10054, 2, -1, ERR_TOOLKIT_BASE + 4},
    // A peer that closes is the end of the stream, with or without its alert.
    {"closesWithoutAlert", true, closeConnection, 0, 0, 2, 0, 0},
    {"truncatedRecordThenClose", true,
     [](ServerSide &side) {
         // An application-data record that promises 16384 bytes and brings 100.
         writeRaw(side.fd, std::string("\x17\x03\x03\x40\x00", 5) + std::string(100, '\x5a'));
         closeConnection(side);
     },
     0, 0, 2, 0, 0},
    {"garbageInsteadOfRecord", true,
     [](ServerSide &side) { writeRaw(side.fd, "GET / HTTP/1.1\r\nnot a record at all\r\n\r\n"); },
     -1, ERR_TOOLKIT_BASE + 65, 2, -1, ERR_TOOLKIT_BASE + 65},
    // The wait for the first answer to the host's first application data is
    // timed by the 5000 ms allowance; the receive then gives would-block.
    {"silentAfterRequest", false, [](ServerSide &) {}, -1, WSA_E_WOULDBLOCK, 8, 0, 0},
};

using MidStreamParam = std::tuple<MidStreamCase, ServerVersion>;

void PrintTo(const MidStreamCase &c, std::ostream *out) { *out << c.name; }

class MidStream : public ::testing::TestWithParam<MidStreamParam> {
  protected:
    void SetUp() override {
        HostileWorld &world = hostileWorld();
        tls = world.tls;
        ASSERT_EQ(SSLSetGateway("!", 0, 1), 3) << "\"!\" is no server name";
        ASSERT_EQ(SSLSetCommonName("server.test"), 0);
    }
    SocketInterface tls{};
};

SocketHandle connectStraight(const SocketInterface &tls, uint16_t port, int32_t *code) {
    SocketHandle handle = tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    SocketAddressIn destination = {};
    destination.family = ADDRESS_FAMILY_INET;
    destination.port = htons(port);
    destination.address = htonl(INADDR_LOOPBACK);
    *code = tls.connect(handle, &destination, sizeof destination) == 0 ? 0 : SSLGetLastError();
    return handle;
}

TEST_P(MidStream, EveryByteBeforeTheFaultArrivesThenAClearEnd) {
    const MidStreamCase &c = std::get<0>(GetParam());
    const std::string reply = c.replies ? replyBytes() : "";
    int descriptorsBefore = openDescriptors();
    auto server = std::make_unique<TlsLoopbackServer>(
        hostileWorld().context(std::get<1>(GetParam())), [&c, &reply](ServerSide &side) {
            writeTls(side.ssl, GREETING);
            if (readRequestLine(side.ssl).empty()) return;
            // Two writes: the reply's bulk and its last line in records of their own.
            writeTls(side.ssl, reply.substr(0, reply.size() / 2));
            writeTls(side.ssl, reply.substr(reply.size() / 2));
            waitUntilSent(side.fd);
            c.fault(side);
            side.faultDone();
            if (side.fd >= 0) holdOpen(side, 12000);
        });

    int32_t connectCode = -1;
    SocketHandle handle = connectStraight(tls, server->port, &connectCode);
    ASSERT_NE(handle, SOCKET_NONE);
    ASSERT_EQ(connectCode, 0);
    EXPECT_GT(SSLGetSessionStrength(handle), 0);
    EXPECT_EQ(receiveBytes(handle, GREETING.size(), nullptr), GREETING);
    EXPECT_TRUE(sendAll(handle, "request\n"));
    ASSERT_TRUE(server->waitForFault(scaledMilliseconds(10000)));
    // Time for the fault to reach the socket before the first receive.
    std::this_thread::sleep_for(std::chrono::milliseconds(scaledMilliseconds(100)));

    RecvEnd early{};
    std::string received = receiveBytes(handle, reply.size(), &early);
    EXPECT_EQ(received.size(), reply.size()) << "receive ended early with " << early.result
                                             << ", code " << early.code;
    EXPECT_TRUE(received == reply) << "the bytes before the fault arrived changed";
    RecvEnd end = receiveEnd(handle);
    EXPECT_EQ(end.result, c.endResult);
    if (c.endResult < 0) {
        EXPECT_EQ(end.code, c.endCode);
    }
    EXPECT_LT(end.seconds, scaledSeconds(c.withinSeconds));

    // The socket is released whatever close reports.
    EXPECT_EQ(tls.close(handle), c.closeResult);
    if (c.closeResult < 0) {
        EXPECT_EQ(SSLGetLastError(), c.closeCode);
    }
    EXPECT_EQ(SSLGetSessionStrength(handle), 0) << "the record is gone";
    char byte = 0;
    EXPECT_EQ(tls.send(handle, &byte, 1, 0), -1);
    EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
    server.reset();
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MidStream,
    ::testing::Combine(::testing::ValuesIn(CASES),
                       ::testing::Values(ServerVersion::tls12, ServerVersion::tls13WithoutTickets,
                                         ServerVersion::tls13)),
    [](const ::testing::TestParamInfo<MidStreamParam> &info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               versionName(std::get<1>(info.param));
    });

}  // namespace
