// The Winsock lower interface of the host layer over loopback, under Wine:
// results and Winsock numbers as the library reads them from the thread's
// last error, the close's drain, host entries, the resolve map and the idle
// wait.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "brenvale_host.h"

namespace {

// A host starts Winsock before its first socket.
const bool winsockStarted = [] {
    WSADATA data;
    // Runs while the program's static objects are set up, so Winsock is started before any test
    // body; the first test asserts the result.
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();

const SocketInterface &lower() { return *hostLowerInterface(); }

// A loopback listener on a port the system picks, so tests never compete for a fixed number. The
// destructor closes it, after which the port refuses connects.
struct Listener {
    SOCKET socket = INVALID_SOCKET;
    uint16_t port = 0;
    Listener() {
        socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof at;
        // The port is still zero here, which asks for a free one; getsockname below must follow to
        // learn which it was.
        bind(socket, (sockaddr *)&at, sizeof at);
        // The backlog lets a connect complete before anyone calls accept, which is how
        // ConnectedPair can do both on one thread.
        listen(socket, 4);
        getsockname(socket, (sockaddr *)&at, &size);
        port = ntohs(at.sin_port);
    }
    ~Listener() { closesocket(socket); }
};

// Port and address are in network order, the family is not: port 1 is stored as the bytes 0, 1.
SocketAddressIn loopback(uint16_t port) {
    SocketAddressIn to{};
    to.family = ADDRESS_FAMILY_INET;
    to.port = htons(port);
    to.address = htonl(INADDR_LOOPBACK);
    return to;
}

// A lower socket connected to a loopback peer.  The peer closes first: a
// close waits for the peer to end its side.
struct ConnectedPair {
    // Declared first, so it is listening before the constructor body reads its port, and it is
    // closed only after the destructor body has closed both ends.
    Listener listener;
    SocketHandle handle = SOCKET_NONE;
    SOCKET peer = INVALID_SOCKET;
    ConnectedPair() {
        handle = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
        SocketAddressIn to = loopback(listener.port);
        EXPECT_EQ(lower().connect(handle, &to, sizeof to), 0);
        peer = accept(listener.socket, nullptr, nullptr);
    }
    // A test that closes an end itself must set that field back to its none value, or the number
    // is closed a second time here, when it may already belong to another socket.
    ~ConnectedPair() {
        if (peer != INVALID_SOCKET) closesocket(peer);
        if (handle != SOCKET_NONE) lower().close(handle);
    }
    // A failed assertion leaves only this helper, and the test goes on. The handle is a plain
    // Winsock socket, so the mode is set without the lower interface.
    void makeNonBlocking() {
        u_long on = 1;
        ASSERT_EQ(ioctlsocket((SOCKET)handle, FIONBIO, &on), 0);
    }
};

// Whole milliseconds, rounded down (18.9 gives 18), from a clock that wall-time changes do not
// move.
int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

std::string dotted(const char *address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, address, text, sizeof text);
    return text;
}

TEST(WinsockLower, FailuresGiveTheirWinsockNumbers) {
    ASSERT_TRUE(winsockStarted);
    SocketHandle open = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    ASSERT_NE(open, SOCKET_NONE);
    // The temporary lives to the end of this statement: its port is read first, then the
    // destructor closes the socket.
    uint16_t closedPort = Listener().port;  // nothing listens there once it is gone
    SocketHandle closed = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    // The number is kept as a dead handle for the cases below. No socket may be created
    // successfully before they run, since Winsock could hand the same number out again.
    lower().close(closed);
    SocketAddressIn refused = loopback(closedPort);
    SocketAddressIn ipv6 = loopback(1);
    // The address is otherwise well formed and is passed at its full 16 bytes, so only the family
    // can be what is rejected.
    ipv6.family = 23;
    char byte = 0;
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        int32_t error;
    };
    const Case cases[] = {
        {"refused port", [&] { return lower().connect(open, &refused, sizeof refused); }, 10061},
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
        // Neighbouring cases expect the same number (10022 twice, WSA_E_NOTSOCK three times), so
        // without clearing, a call that set no error could pass on the one before.
        WSASetLastError(0);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(lower().close(open), 0);
}

TEST(WinsockLower, StreamMovesBytesAndEndsWithZero) {
    ConnectedPair pair;
    ASSERT_NE(pair.peer, INVALID_SOCKET);
    EXPECT_EQ(lower().afterConnect(pair.handle), pair.handle);
    EXPECT_EQ(lower().send(pair.handle, "hello", 5, 0), 5);
    char got[8] = {};
    ASSERT_EQ(recv(pair.peer, got, sizeof got, 0), 5);
    EXPECT_STREQ(got, "hello");
    ASSERT_EQ(send(pair.peer, "back", 4, 0), 4);
    EXPECT_EQ(lower().recv(pair.handle, got, sizeof got, 0), 4);
    // The peer has read all it was sent, so its close is an orderly end and the next recv gives 0,
    // not a reset.
    closesocket(pair.peer);
    pair.peer = INVALID_SOCKET;
    EXPECT_EQ(lower().recv(pair.handle, got, sizeof got, 0), 0);
}

TEST(WinsockLower, NonBlockingSocketReportsWouldBlock) {
    ConnectedPair pair;
    pair.makeNonBlocking();
    char buffer[16];
    WSASetLastError(0);
    EXPECT_EQ(lower().recv(pair.handle, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(WSAGetLastError(), WSA_E_WOULDBLOCK);
    std::string block(1 << 16, 'x');
    int32_t result = 0;
    // The peer never reads, so the buffers fill and a send must fail. Partial sends just continue;
    // the cap of 1000 rounds, at most 65,536,000 bytes, ends the loop if none ever does.
    for (int k = 0; k < 1000 && result >= 0; ++k)
        result = lower().send(pair.handle, block.data(), (int32_t)block.size(), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(WSAGetLastError(), WSA_E_WOULDBLOCK);
}

// Bytes the peer sent and we never read must not turn the close into a
// reset: the peer, slow to read, still gets all we sent, then the end.
TEST(WinsockLower, CloseWithUnreadBytesStillDeliversWhatWasSent) {
    ConnectedPair pair;
    ASSERT_EQ(send(pair.peer, "tickets", 7, 0), 7);
    // Waits up to two seconds until the peer's bytes have arrived, so they are certain to be
    // unread when the close starts.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET((SOCKET)pair.handle, &readable);
    timeval wait{2, 0};
    ASSERT_EQ(select(0, &readable, nullptr, nullptr, &wait), 1);
    const std::string data(64 * 1024, 'd');
    size_t got = 0;
    int readError = 0;
    // got and readError are plain variables: the thread writes them and the test reads them only
    // after join.
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // reads after the close
        char buffer[8192];
        for (;;) {
            int n = recv(pair.peer, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // Zero is the orderly end and leaves no error; a reset gives a negative count. The
                // error must be read on this thread, since each thread has its own.
                readError = n < 0 ? WSAGetLastError() : 0;
                break;
            }
            got += (size_t)n;
        }
        closesocket(pair.peer);
    });
    ASSERT_EQ(lower().send(pair.handle, data.data(), (int32_t)data.size(), 0), (int32_t)data.size());
    EXPECT_EQ(lower().close(pair.handle), 0);
    peer.join();
    pair.handle = SOCKET_NONE;
    pair.peer = INVALID_SOCKET;
    EXPECT_EQ(readError, 0);
    EXPECT_EQ(got, data.size());
}

// One deadline for the whole drain: a peer that keeps sending and never ends
// its side cannot hold the close.
TEST(WinsockLower, CloseEndsAgainstAPeerThatNeverStops) {
    ConnectedPair pair;
    std::atomic<bool> stop{false};
    // The loop ends when a send fails on the closed connection, or at the latest when stop is set
    // after the time has been taken.
    std::thread peer([&] {
        const std::string chunk(1024, 's');
        while (!stop && send(pair.peer, chunk.data(), (int)chunk.size(), 0) > 0)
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
TEST(WinsockLower, CloseAfterTheHostShutBothWaysIsAtOnce) {
    ConnectedPair pair;
    ASSERT_EQ(shutdown((SOCKET)pair.handle, SD_BOTH), 0);
    auto started = std::chrono::steady_clock::now();
    // The peer's end stays open until pair is destroyed, so a quick return can only come from the
    // shutdown, not from the peer ending its side.
    EXPECT_EQ(lower().close(pair.handle), 0);
    pair.handle = SOCKET_NONE;
    EXPECT_LT(elapsedMs(started), 1000);
}

TEST(WinsockLower, HostEntriesAndTheResolveMap) {
    HostEntry *entry = lower().hostByName("127.0.0.9");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "127.0.0.9");
    EXPECT_EQ(entry->addressType, ADDRESS_FAMILY_INET);
    EXPECT_EQ(entry->addressLength, 4);
    ASSERT_NE(entry->aliases, nullptr);
    EXPECT_EQ(entry->aliases[0], nullptr);
    EXPECT_EQ(dotted(entry->addressList[0]), "127.0.0.9");
    EXPECT_EQ(entry->addressList[1], nullptr);

    ASSERT_EQ(hostResolveAdd("Gateway.Example.Test", "10.1.2.3"), 0);
    // Added in mixed case and asked for in lower case: the lookup ignores case, while the reverse
    // lookup below gives the spelling that was added.
    EXPECT_EQ(dotted(lower().hostByName("gateway.example.test")->addressList[0]), "10.1.2.3");
    uint8_t address[4] = {10, 1, 2, 3};
    EXPECT_STREQ(lower().nameOfAddress(address), "Gateway.Example.Test");
    // Three parts, a part above 255 and a host name: only a full dotted address is accepted as the
    // target.
    for (const char *bad : {"1.2.3", "1.2.3.256", "host.test"}) {
        WSASetLastError(0);
        EXPECT_EQ(hostResolveAdd("a.test", bad), -1) << bad;
        EXPECT_EQ(WSAGetLastError(), 10022) << bad;
    }
    // Must come before the loop below, which asks for the mapped gateway name again and expects it
    // to be unknown.
    hostResolveClear();

    std::string overlong(256, 'a');
    for (const char *name : {"", overlong.c_str(), "no-such-host.invalid", "gateway.example.test"}) {
        WSASetLastError(0);
        EXPECT_EQ(lower().hostByName(name), nullptr) << name;
        int32_t error = WSAGetLastError();
        // Which of the three numbers comes back for an unknown name depends on the system's
        // resolver and network, so each is accepted.
        EXPECT_TRUE(error == 11001 || error == 11002 || error == 11004) << name << ": " << error;
    }
    WSASetLastError(0);
    EXPECT_EQ(lower().hostByName(nullptr), nullptr);
    EXPECT_EQ(WSAGetLastError(), 10014);
}

TEST(WinsockIdle, ReturnsAsSoonAsTheBlockedSocketIsReady) {
    ConnectedPair pair;
    pair.makeNonBlocking();
    char buffer[16];
    // The recv that would block is what makes hostIdle wait on this socket, so it has to come
    // before the idle call.
    ASSERT_EQ(lower().recv(pair.handle, buffer, sizeof buffer, 0), -1);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(send(pair.peer, "x", 1, 0), 1);
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(hostIdle(5000), 0);
    int64_t waited = elapsedMs(started);
    writer.join();
    // Below the writer's 50 ms because that sleep may begin before the clock is read. The upper
    // limit, far under the 5000 asked for, shows that the byte ended the wait.
    EXPECT_GE(waited, 40);
    EXPECT_LT(waited, 2000);
    // The byte is still there to read: the idle wait only watches the socket and consumes nothing.
    EXPECT_EQ(lower().recv(pair.handle, buffer, sizeof buffer, 0), 1);
}

// The library reads the lower interface's error after the idle call, from
// the same cell Winsock's select writes: the wait must leave it as it was.
TEST(WinsockIdle, WaitsTheTimeAskedAndKeepsTheLastError) {
    ConnectedPair pair;
    pair.makeNonBlocking();
    char buffer[16];
    ASSERT_EQ(lower().recv(pair.handle, buffer, sizeof buffer, 0), -1);
    auto started = std::chrono::steady_clock::now();
    hostIdle(10);
    hostIdle(10);
    int64_t waited = elapsedMs(started);
    // Two waits of 10 ms make 20; the 2 ms of slack allow for timer rounding.
    EXPECT_GE(waited, 18);
    EXPECT_LT(waited, 500);
    EXPECT_EQ(WSAGetLastError(), WSA_E_WOULDBLOCK);
}

TEST(WinsockIdle, SleepsWhenTheBlockedSocketWasClosedBehindItsBack) {
    ConnectedPair pair;
    pair.makeNonBlocking();
    char buffer[4];
    // Called only so that the socket is remembered as blocked; the result does not matter.
    lower().recv(pair.handle, buffer, sizeof buffer, 0);
    closesocket((SOCKET)pair.handle);  // not through the lower close: still remembered
    pair.handle = SOCKET_NONE;
    // Planted after closesocket, so the check below tests what the idle calls do to the cell.
    WSASetLastError(WSA_E_WOULDBLOCK);
    auto started = std::chrono::steady_clock::now();
    for (int k = 0; k < 5; ++k) hostIdle(10);
    // Five waits of 10 ms make 50, less some slack. Returning at once on the dead handle would
    // give almost nothing and leave a waiting caller spinning.
    EXPECT_GE(elapsedMs(started), 45);
    EXPECT_EQ(WSAGetLastError(), WSA_E_WOULDBLOCK);
    EXPECT_EQ(hostIdle(0), 0);
    EXPECT_EQ(hostIdle(-5), 0);
}

}  // namespace
