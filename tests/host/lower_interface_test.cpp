// The host layer's lower interface over loopback, on either platform's
// sockets: results and Winsock numbers as the library reads them, the
// close's drain, host entries, the resolve map and the idle wait.  What only
// one platform can show is in posix/ and win32/ beside this file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "brenvale_host.h"
#include "lower_interface_fixture.h"
#include "peer_socket.h"

TEST(LowerInterface, TableHoldsTheSlotsTheLibraryCalls) {
    const SocketInterface &table = lower();
    EXPECT_EQ(table.reserved, nullptr);
    const void *required[] = {(void *)table.socket, (void *)table.connect, (void *)table.send,
                              (void *)table.recv,   (void *)table.close,   (void *)table.hostByName,
                              (void *)table.nameOfAddress, (void *)table.afterConnect};
    for (const void *slot : required) EXPECT_NE(slot, nullptr);
    // Every call hands out the same table, so a pointer to it can be kept.
    EXPECT_EQ(hostLowerInterface(), &table);
}

TEST(LowerInterface, FailuresGiveTheirWinsockNumbers) {
    SocketHandle open = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    ASSERT_NE(open, SOCKET_NONE);
    SocketHandle closed = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    lower().close(closed);
    SocketAddressIn refused = loopback(closedPort());
    SocketAddressIn ipv6 = loopback(1);
    ipv6.family = 23;
    char byte = 0;
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        int32_t error;
    };
    const Case cases[] = {
        {"refused port", [&] { return lower().connect(open, &refused, sizeof refused); }, WSA_E_CONNREFUSED},
        {"family 23", [] { return lower().socket(23, SOCKET_TYPE_STREAM, 0); }, 10047},
        {"datagram", [] { return lower().socket(2, 2, 0); }, WSA_E_SOCKTNOSUPPORT},
        {"negative send", [&] { return lower().send(open, &byte, -1, 0); }, 10022},
        {"unknown flag", [&] { return lower().recv(open, &byte, 1, 64); }, 10022},
        {"null buffer", [&] { return lower().recv(open, nullptr, 1, 0); }, 10014},
        {"short address", [&] { return lower().connect(open, &refused, 8); }, 10014},
        {"other family", [&] { return lower().connect(open, &ipv6, 16); }, 10047},
        {"connect a closed socket", [&] { return lower().connect(closed, &refused, 16); }, WSA_E_NOTSOCK},
        {"close a closed socket", [&] { return lower().close(closed); }, WSA_E_NOTSOCK},
        {"recv on a closed socket", [&] { return lower().recv(closed, &byte, 1, 0); }, WSA_E_NOTSOCK},
    };
    for (const Case &c : cases) {
        setLowerLastError(0);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(lowerLastError(), c.error) << c.what;
    }
    EXPECT_EQ(lower().close(open), 0);
}

TEST(LowerInterface, StreamMovesBytesAndEndsWithZero) {
    ConnectedPair pair;
    ASSERT_NE(pair.peer, PEER_NONE);
    EXPECT_EQ(lower().afterConnect(pair.handle), pair.handle);
    EXPECT_EQ(lower().send(pair.handle, "hello", 5, 0), 5);
    char got[8] = {};
    ASSERT_EQ(peerRecv(pair.peer, got, sizeof got), 5);
    EXPECT_STREQ(got, "hello");
    ASSERT_EQ(peerSend(pair.peer, "back", 4), 4);
    EXPECT_EQ(lower().recv(pair.handle, got, sizeof got, 0), 4);
    pair.closePeer();
    EXPECT_EQ(lower().recv(pair.handle, got, sizeof got, 0), 0);
}

TEST(LowerInterface, NonBlockingSocketReportsWouldBlock) {
    ConnectedPair pair;
    makeNonBlocking(pair.handle);
    char buffer[16];
    setLowerLastError(0);
    EXPECT_EQ(lower().recv(pair.handle, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(lowerLastError(), WSA_E_WOULDBLOCK);

    // A full send buffer: the send takes what fits, then would block.
    std::string block(1 << 16, 'x');
    int32_t result = 0;
    for (int k = 0; k < 1000 && result >= 0; ++k)
        result = lower().send(pair.handle, block.data(), (int32_t)block.size(), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(lowerLastError(), WSA_E_WOULDBLOCK);
}

TEST(LowerInterface, ConnectOnNonBlockingSocketIsInProgress) {
    Listener listener;
    SocketHandle handle = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    makeNonBlocking(handle);
    SocketAddressIn to = loopback(listener.port);
    int32_t result = lower().connect(handle, &to, sizeof to);
    // Loopback may complete at once; otherwise Winsock's in-progress answer.
    if (result != 0) {
        EXPECT_EQ(lowerLastError(), WSA_E_WOULDBLOCK);
    }
    listener.close();  // first, so the close has no peer to wait for
    lower().close(handle);
}

// Bytes the peer sent and we never read (TLS 1.3 session tickets are the
// usual ones) must not turn the close into a reset: the peer, slow to read,
// still gets all we sent and then the end of the stream.
TEST(LowerInterface, CloseWithUnreadBytesStillDeliversWhatWasSent) {
    ConnectedPair pair;
    ASSERT_EQ(peerSend(pair.peer, "tickets", 7), 7);
    ASSERT_TRUE(waitReadable(pair.handle, 2000));
    const std::string data(64 * 1024, 'd');  // fits the sockets' buffers: sent at once
    size_t got = 0;
    std::string readError;
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // reads after the close
        char buffer[8192];
        for (;;) {
            int n = peerRecv(pair.peer, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0) readError = peerErrorText();
                break;
            }
            got += (size_t)n;
        }
        pair.closePeer();  // ends its side, as a peer does at the end of the stream
    });
    ASSERT_EQ(lower().send(pair.handle, data.data(), (int32_t)data.size(), 0), (int32_t)data.size());
    EXPECT_EQ(lower().close(pair.handle), 0);
    peer.join();
    pair.handle = SOCKET_NONE;
    EXPECT_EQ(readError, "");
    EXPECT_EQ(got, data.size());
}

// The drain has one deadline for all of it: a peer that keeps sending and
// never ends its side cannot hold the close.
TEST(LowerInterface, CloseEndsAgainstAPeerThatNeverStops) {
    ConnectedPair pair;
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        const std::string chunk(1024, 's');
        while (!stop && peerSend(pair.peer, chunk.data(), chunk.size()) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(lower().close(pair.handle), 0);
    int64_t took = elapsedMs(started);
    stop = true;
    peer.join();
    pair.handle = SOCKET_NONE;
    EXPECT_LT(took, 10000);
}

// A host that shut the socket both ways (the client does, on an idle peer)
// has nothing more to read: the close must not wait out the drain's time for
// a peer that keeps the connection open.
TEST(LowerInterface, CloseAfterTheHostShutBothWaysIsAtOnce) {
    ConnectedPair pair;
    ASSERT_TRUE(shutdownBothWays(pair.handle));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(lower().close(pair.handle), 0);
    pair.handle = SOCKET_NONE;
    EXPECT_LT(elapsedMs(started), 1000);
}

TEST(LowerInterface, HostEntryHasTheSocketsLayout) {
    HostEntry *entry = lower().hostByName("127.0.0.9");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "127.0.0.9");
    EXPECT_EQ(entry->addressType, ADDRESS_FAMILY_INET);
    EXPECT_EQ(entry->addressLength, 4);
    ASSERT_NE(entry->aliases, nullptr);
    EXPECT_EQ(entry->aliases[0], nullptr);
    EXPECT_EQ(dotted(entry->addressList[0]), "127.0.0.9");
    EXPECT_EQ(entry->addressList[1], nullptr);

    entry = lower().hostByName("localhost");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "localhost");
    EXPECT_EQ(entry->addressLength, 4);
    ASSERT_NE(entry->addressList[0], nullptr);
    EXPECT_EQ(dotted(entry->addressList[0]), "127.0.0.1");
}

TEST(LowerInterface, UnknownNamesAndBadInputGiveNull) {
    std::string overlong(256, 'a');
    for (const char *name : {"", overlong.c_str(), "no-such-host.invalid"}) {
        setLowerLastError(0);
        EXPECT_EQ(lower().hostByName(name), nullptr) << name;
        int32_t error = lowerLastError();
        EXPECT_TRUE(error == 11001 || error == 11002 || error == 11004) << name << ": " << error;
    }
    setLowerLastError(0);
    EXPECT_EQ(lower().hostByName(nullptr), nullptr);
    EXPECT_EQ(lowerLastError(), 10014);
    EXPECT_EQ(lower().nameOfAddress(nullptr), nullptr);
}

// The map is shared by the whole process. It is emptied before each test and after it, so that an
// entry such as the one for localhost cannot change what other tests resolve.
class ResolveMap : public ::testing::Test {
  protected:
    void SetUp() override { hostResolveClear(); }
    void TearDown() override { hostResolveClear(); }
};

TEST_F(ResolveMap, MappedNamesAnswerBeforeTheResolver) {
    ASSERT_EQ(hostResolveAdd("Gateway.Example.Test", "10.1.2.3"), 0);
    // The system resolver knows this name as well, which shows that the map is asked first.
    ASSERT_EQ(hostResolveAdd("localhost", "127.0.0.5"), 0);
    HostEntry *entry = lower().hostByName("gateway.example.test");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->addressLength, 4);
    EXPECT_EQ(dotted(entry->addressList[0]), "10.1.2.3");
    EXPECT_EQ(entry->addressList[1], nullptr);
    EXPECT_EQ(dotted(lower().hostByName("LOCALHOST")->addressList[0]), "127.0.0.5");

    // Adding again replaces; the reverse lookup finds the name as it was added.
    ASSERT_EQ(hostResolveAdd("gateway.example.test", "10.9.9.9"), 0);
    EXPECT_EQ(dotted(lower().hostByName("Gateway.Example.Test")->addressList[0]), "10.9.9.9");
    uint8_t address[4] = {10, 9, 9, 9};
    // The replacement changed the address only: the spelling of the first add, with its capitals,
    // is kept even though the second was in lower case.
    EXPECT_STREQ(lower().nameOfAddress(address), "Gateway.Example.Test");

    hostResolveClear();
    EXPECT_EQ(lower().hostByName("gateway.example.test"), nullptr);
    // With the map empty the same name is answered by the system resolver again.
    EXPECT_EQ(dotted(lower().hostByName("localhost")->addressList[0]), "127.0.0.1");
}

TEST_F(ResolveMap, RefusesBadEntriesAndAFullMap) {
    std::string overlong(256, 'n');
    const struct {
        const char *name;
        const char *address;
    } refused[] = {{nullptr, "1.2.3.4"}, {"a.test", nullptr}, {"", "1.2.3.4"},
                   {overlong.c_str(), "1.2.3.4"}, {"a.test", "1.2.3"}, {"a.test", "1.2.3.256"},
                   {"a.test", "host.test"}, {"a.test", "[::1"}, {"a.test", "1::2::3"},
                   {"a.test", "[1.2.3.4]"}, {"a.test", "[[::1]]"}};
    for (const auto &entry : refused) {
        setLowerLastError(0);
        EXPECT_EQ(hostResolveAdd(entry.name, entry.address), -1)
            << (entry.name ? entry.name : "(null)") << " " << (entry.address ? entry.address : "(null)");
        EXPECT_EQ(lowerLastError(), 10022);
    }
    int added = 0;
    char name[32];
    for (;;) {
        snprintf(name, sizeof name, "n%d.test", added);
        if (added >= 10000 || hostResolveAdd(name, "10.0.0.1") != 0) break;
        ++added;
    }
    EXPECT_GT(added, 0);
    EXPECT_LT(added, 10000);
    EXPECT_EQ(lowerLastError(), WSA_E_NOBUFS);
    // A full map still replaces the address of a name it holds.
    EXPECT_EQ(hostResolveAdd("N0.TEST", "10.0.0.2"), 0);
}

TEST(HostIdle, ReturnsAsSoonAsTheBlockedSocketIsReady) {
    ConnectedPair pair;
    makeNonBlocking(pair.handle);
    char buffer[16];
    ASSERT_EQ(lower().recv(pair.handle, buffer, sizeof buffer, 0), -1);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(peerSend(pair.peer, "x", 1), 1);
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(hostIdle(5000), 0);
    int64_t waited = elapsedMs(started);
    writer.join();
    EXPECT_GE(waited, 40);
    EXPECT_LT(waited, 2000);
    EXPECT_EQ(lower().recv(pair.handle, buffer, sizeof buffer, 0), 1);
}

// The library reads the lower interface's error after the idle call (on
// Windows from the same cell the wait's select writes): the wait must leave
// it as it was.
TEST(HostIdle, WaitsTheTimeAskedAndKeepsTheLastError) {
    ConnectedPair pair;
    makeNonBlocking(pair.handle);
    char buffer[16];
    setLowerLastError(0);
    ASSERT_EQ(lower().recv(pair.handle, buffer, sizeof buffer, 0), -1);
    auto started = std::chrono::steady_clock::now();
    hostIdle(10);
    hostIdle(10);
    int64_t waited = elapsedMs(started);
    EXPECT_GE(waited, 18);
    EXPECT_LT(waited, 500);
    EXPECT_EQ(lowerLastError(), WSA_E_WOULDBLOCK);
}

// With no blocked socket to wait on (the one it waited on was closed) the
// idle call sleeps the time asked, and keeps the last error.
TEST(HostIdle, SleepsWhenNoSocketBlockedOrItWasClosed) {
    {
        ConnectedPair pair;
        makeNonBlocking(pair.handle);
        char buffer[4];
        lower().recv(pair.handle, buffer, sizeof buffer, 0);
    }  // closed: the remembered wait is gone with it
    expectIdleSleepsAndKeepsTheLastError();
}
