// The plain-sockets lower interface over loopback: results and Winsock numbers
// as the library reads them, host entries, the resolve map and the idle wait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "brenvale_host.h"
#include "brenvale_posix.h"

namespace {

// Drives the host's socket table over real loopback connections and checks what each call returns
// and which Winsock number it leaves in posixGetLastError. Listener and ConnectedPair set up the
// two ends: one is a handle from the table, the other a plain descriptor that the test reads and
// writes itself. The last error, the resolve map and the connect bound outlive a single call, so
// tests reset the error before a call that has to set it, and put the map and the bound back
// afterwards. The idle tests first make a receive fail with would-block, because that is the
// socket hostIdle then watches.
const SocketInterface &lower() { return *hostLowerInterface(); }

// A loopback listener on a free port.
struct Listener {
    // Holds -1 once a test has closed it early, so the destructor does not close a number that may
    // belong to another socket by then.
    int descriptor = -1;
    uint16_t port = 0;
    Listener() {
        descriptor = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port asks the kernel for any free one; getsockname below reads back which it
        // chose, and so must follow the bind.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(descriptor, (sockaddr *)&at, sizeof at);
        listen(descriptor, 4);
        socklen_t size = sizeof at;
        getsockname(descriptor, (sockaddr *)&at, &size);
        port = ntohs(at.sin_port);
    }
    ~Listener() {
        if (descriptor >= 0) close(descriptor);
    }
    // Blocks until a connection is there. The leading :: is needed because plain accept would name
    // this method.
    int accept() { return ::accept(descriptor, nullptr, nullptr); }
};

// Takes the port in host order and stores port and address in network order, as the sockets calls
// expect: 443 becomes the bytes 01 BB.
SocketAddressIn loopback(uint16_t port) {
    SocketAddressIn to{};
    to.family = ADDRESS_FAMILY_INET;
    to.port = htons(port);
    to.address = htonl(INADDR_LOOPBACK);
    return to;
}

// A lower socket connected to a loopback peer, the peer's descriptor beside it.
struct ConnectedPair {
    // Declared first, so it is listening before the constructor body connects, and it is destroyed
    // after both ends are closed.
    Listener listener;
    SocketHandle handle = SOCKET_NONE;
    int peer = -1;
    ConnectedPair() {
        handle = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
        SocketAddressIn to = loopback(listener.port);
        // One thread is enough: the kernel completes a loopback connection from the listen queue,
        // before accept is called.
        EXPECT_EQ(lower().connect(handle, &to, sizeof to), 0);
        peer = listener.accept();
    }
    // The peer goes first: a close waits for the peer to end its side.
    ~ConnectedPair() {
        if (peer >= 0) close(peer);
        if (handle != SOCKET_NONE) lower().close(handle);
    }
    // Affects the library's end only; the peer's descriptor stays blocking.
    void makeNonBlocking() {
        uint32_t on = 1;
        ASSERT_EQ(posixIoctlSocket(handle, IOCTL_NONBLOCKING, &on), 0);
    }
};

// Lets the kernel pick a port and gives it up again, so that a connect to it is refused.
uint16_t closedPort() {
    Listener gone;
    uint16_t port = gone.port;
    return port;  // the listener closes here; nothing listens on the port any more
}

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

}  // namespace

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

TEST(LowerInterface, RefusedPortGivesWinsockRefused) {
    SocketHandle handle = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    ASSERT_NE(handle, SOCKET_NONE);
    SocketAddressIn to = loopback(closedPort());
    // Cleared first, so that the number read below must have been set by this connect.
    posixSetLastError(0);
    EXPECT_EQ(lower().connect(handle, &to, sizeof to), -1);
    EXPECT_EQ(posixGetLastError(), WSA_E_CONNREFUSED);
    // A failed connect leaves the handle open; it still has to be closed.
    EXPECT_EQ(lower().close(handle), 0);
}

// A listener whose accept queue is full drops new connection requests, so a
// connect to it waits until its bound, which a host may set.
TEST(LowerInterface, ConnectGivesUpAtItsBound) {
    Listener full;
    // A second listen on a listening socket changes its queue length, here to the smallest there
    // is.
    listen(full.descriptor, 0);
    SocketAddressIn to = loopback(full.port);
    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    // Port and address are already in network order in the source, so they are copied without
    // conversion.
    raw.sin_port = to.port;
    raw.sin_addr.s_addr = to.address;
    int fillers[3];
    for (int &filler : fillers) {
        // Non-blocking, or a filler that finds the queue full would itself hang in connect.
        filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(filler, (sockaddr *)&raw, sizeof raw);
    }
    usleep(50 * 1000);  // the fillers' handshakes take the queue
    hostSetConnectTimeout(300);
    SocketHandle handle = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(lower().connect(handle, &to, sizeof to), -1);
    EXPECT_EQ(posixGetLastError(), WSA_E_TIMEDOUT);
    int64_t waited = elapsedMs(started);
    // The bound is 300 ms. The lower limit leaves some room for timer rounding, and the upper one
    // is far below the 30000 ms default, so a bound that was ignored would show.
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 3000);
    // The bound applies to later connects too, so the usual value goes back before other tests
    // run.
    hostSetConnectTimeout(30000);
    lower().close(handle);
    for (int filler : fillers) close(filler);
}

TEST(LowerInterface, BadArgumentsGiveTheirWinsockNumbers) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    SocketHandle open = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    SocketAddressIn to = loopback(1);
    // A well-formed address apart from its family, 23, which is Winsock's number for IPv6.
    SocketAddressIn ipv6 = to;
    ipv6.family = 23;
    char byte = 0;
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        int32_t error;
    };
    // The calls are wrapped in functions so that each runs inside the loop, after the last error
    // has been cleared for it. The short address passes 8 as its length where the full structure
    // has 16 bytes.
    const Case cases[] = {
        {"family 23", [] { return lower().socket(23, SOCKET_TYPE_STREAM, 0); }, 10047},
        {"datagram", [] { return lower().socket(2, 2, 0); }, WSA_E_SOCKTNOSUPPORT},
        {"negative send", [&] { return lower().send(open, &byte, -1, 0); }, 10022},
        {"unknown flag", [&] { return lower().recv(open, &byte, 1, 64); }, 10022},
        {"short address", [&] { return lower().connect(open, &to, 8); }, 10014},
        {"other family", [&] { return lower().connect(open, &ipv6, 16); }, 10047},
        {"close a pipe", [&] { return lower().close(pipeEnds[0]); }, WSA_E_NOTSOCK},
        {"send on a pipe", [&] { return lower().send(pipeEnds[1], &byte, 1, 0); }, WSA_E_NOTSOCK},
        {"recv on a closed number", [] { return lower().recv(999, nullptr, 0, 0); }, WSA_E_NOTSOCK},
    };
    for (const Case &c : cases) {
        posixSetLastError(0);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(posixGetLastError(), c.error) << c.what;
    }
    // The refused close left the pipe open.
    EXPECT_EQ(write(pipeEnds[1], "x", 1), 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    lower().close(open);
}

TEST(LowerInterface, StreamMovesBytesAndEndsWithZero) {
    ConnectedPair pair;
    ASSERT_GE(pair.peer, 0);
    // On this interface the step after a connect has nothing to replace: the handle comes back as
    // it was.
    EXPECT_EQ(lower().afterConnect(pair.handle), pair.handle);
    EXPECT_EQ(lower().send(pair.handle, "hello", 5, 0), 5);
    // Zero-filled and longer than the text, so the five bytes read below are a terminated string.
    char got[8] = {};
    ASSERT_EQ(read(pair.peer, got, sizeof got), 5);
    EXPECT_STREQ(got, "hello");
    ASSERT_EQ(write(pair.peer, "back", 4), 4);
    EXPECT_EQ(lower().recv(pair.handle, got, sizeof got, 0), 4);
    close(pair.peer);
    // Already closed above; the mark keeps the pair's destructor from closing the number again.
    pair.peer = -1;
    // Zero is the orderly end of the stream, as opposed to -1 for a failure.
    EXPECT_EQ(lower().recv(pair.handle, got, sizeof got, 0), 0);
}

TEST(LowerInterface, NonBlockingSocketReportsWouldBlock) {
    ConnectedPair pair;
    pair.makeNonBlocking();
    char buffer[16];
    posixSetLastError(0);
    EXPECT_EQ(lower().recv(pair.handle, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(posixGetLastError(), WSA_E_WOULDBLOCK);

    // A full send buffer: the send takes what fits, then would block.
    std::string block(1 << 16, 'x');
    int32_t result = 0;
    // The peer never reads, so the buffers on both sides fill up. A partial send returns a
    // positive count and the loop goes on; only -1 stops it early. The limit of 1000 blocks of
    // 65536 bytes keeps a send that never blocks from looping for ever, and the check below then
    // fails.
    for (int k = 0; k < 1000 && result >= 0; ++k)
        result = lower().send(pair.handle, block.data(), (int32_t)block.size(), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(posixGetLastError(), WSA_E_WOULDBLOCK);
}

TEST(LowerInterface, ConnectOnNonBlockingSocketIsInProgress) {
    Listener listener;
    SocketHandle handle = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    uint32_t on = 1;
    ASSERT_EQ(posixIoctlSocket(handle, IOCTL_NONBLOCKING, &on), 0);
    SocketAddressIn to = loopback(listener.port);
    int32_t result = lower().connect(handle, &to, sizeof to);
    // Loopback may complete at once; otherwise Winsock's in-progress answer.
    if (result != 0) {
        EXPECT_EQ(posixGetLastError(), WSA_E_WOULDBLOCK);
    }
    close(listener.descriptor);  // first, so the close has no peer to wait for
    listener.descriptor = -1;
    lower().close(handle);
}

TEST(LowerInterface, CloseForgetsThePendingError) {
    SocketHandle handle = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    int32_t code = 1100000;
    // Leaves an error pending on this handle, which must not pass to the next socket with the same
    // number.
    ASSERT_EQ(posixSetSocketOption(handle, SOCKET_LEVEL, SOCKET_OPTION_ERROR, (const char *)&code, 4), 0);
    EXPECT_EQ(lower().close(handle), 0);
    SocketHandle reused = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    // Without the same number the rest would prove nothing, hence the assertion.
    ASSERT_EQ(reused, handle);  // the lowest free number comes back
    // Starts at -1, so a call that reported success without writing a value would not pass as
    // zero.
    int32_t pending = -1;
    int32_t length = 4;
    ASSERT_EQ(posixGetSocketOption(reused, SOCKET_LEVEL, SOCKET_OPTION_ERROR, (char *)&pending, &length), 0);
    EXPECT_EQ(pending, 0);
    lower().close(reused);
}

// Bytes the peer sent and we never read (TLS 1.3 session tickets are the
// usual ones) must not turn the close into a reset: the peer, slow to read,
// still gets all we sent and then the end of the stream.
TEST(LowerInterface, CloseWithUnreadBytesStillDeliversWhatWasSent) {
    ConnectedPair pair;
    ASSERT_EQ(write(pair.peer, "tickets", 7), 7);
    pollfd arrived{pair.handle, POLLIN, 0};
    // The unread bytes must have reached this end before the close; otherwise it would find an
    // empty receive buffer and the case would not arise.
    ASSERT_EQ(poll(&arrived, 1, 2000), 1);
    const std::string data(64 * 1024, 'd');  // fits the sockets' buffers: sent at once
    size_t got = 0;
    int readError = 0;
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // reads after the close
        char buffer[8192];
        for (;;) {
            ssize_t n = read(pair.peer, buffer, sizeof buffer);
            if (n <= 0) {
                // Copied inside the thread, as errno belongs to the thread that made the call. A
                // reset would show up here as a non-zero value, a proper end of stream as 0.
                readError = n < 0 ? errno : 0;
                break;
            }
            got += (size_t)n;
        }
        close(pair.peer);  // ends its side, as a peer does at the end of the stream
    });
    ASSERT_EQ(lower().send(pair.handle, data.data(), (int32_t)data.size(), 0), (int32_t)data.size());
    EXPECT_EQ(lower().close(pair.handle), 0);
    // The thread uses the peer's descriptor and writes got and readError without a lock, so all
    // three may be touched only after the join.
    peer.join();
    // Both ends are closed by now, one by the test and one by the thread, so the destructor is
    // left nothing to close.
    pair.handle = SOCKET_NONE;
    pair.peer = -1;
    EXPECT_EQ(readError, 0) << strerror(readError);
    EXPECT_EQ(got, data.size());
}

// The drain has one deadline for all of it: a peer that keeps sending and
// never ends its side cannot hold the close.
TEST(LowerInterface, CloseEndsAgainstAPeerThatNeverStops) {
    ConnectedPair pair;
    // Atomic because the main thread sets it while the peer's loop reads it.
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        const std::string chunk(1024, 's');
        while (!stop) {
            // Once the other end is gone a send fails, and without MSG_NOSIGNAL it would raise
            // SIGPIPE and end the whole test program. The failure simply ends the loop.
            if (send(pair.peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(lower().close(pair.handle), 0);
    int64_t took = elapsedMs(started);
    stop = true;
    peer.join();
    // Only the handle is marked closed; the peer's descriptor is still open and is left to the
    // destructor.
    pair.handle = SOCKET_NONE;
    EXPECT_LT(took, 10000);
}

TEST(LowerInterface, HostEntryHasTheSocketsLayout) {
    HostEntry *entry = lower().hostByName("localhost");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "localhost");
    EXPECT_EQ(entry->addressType, ADDRESS_FAMILY_INET);
    EXPECT_EQ(entry->addressLength, 4);
    ASSERT_NE(entry->aliases, nullptr);
    // With no aliases the list is still there, holding just its null terminator, so a caller can
    // walk it without testing the pointer.
    EXPECT_EQ(entry->aliases[0], nullptr);
    ASSERT_NE(entry->addressList[0], nullptr);
    EXPECT_EQ(dotted(entry->addressList[0]), "127.0.0.1");

    entry = lower().hostByName("127.0.0.9");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(dotted(entry->addressList[0]), "127.0.0.9");
    // A numeric address yields exactly one entry, followed by the null that ends the list.
    EXPECT_EQ(entry->addressList[1], nullptr);
}

TEST(LowerInterface, UnknownNamesAndBadInputGiveNull) {
    std::string overlong(256, 'a');
    for (const char *name : {"", overlong.c_str(), "no-such-host.invalid"}) {
        posixSetLastError(0);
        EXPECT_EQ(lower().hostByName(name), nullptr) << name;
        int32_t error = posixGetLastError();
        // Host not found, try again and no data are all accepted, since which of them comes back
        // can depend on the machine's resolver.
        EXPECT_TRUE(error == 11001 || error == 11002 || error == 11004) << name << ": " << error;
    }
    posixSetLastError(0);
    EXPECT_EQ(lower().hostByName(nullptr), nullptr);
    // A null name is a bad pointer (10014) and not an unknown host.
    EXPECT_EQ(posixGetLastError(), 10014);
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
    // One fault to a row: a null or empty name, a name of 256 characters, a null address, three
    // parts only, a part above 255, and a host name in place of an address.
    const struct {
        const char *name;
        const char *address;
    } refused[] = {{nullptr, "1.2.3.4"}, {"a.test", nullptr}, {"", "1.2.3.4"},
                   {overlong.c_str(), "1.2.3.4"}, {"a.test", "1.2.3"}, {"a.test", "1.2.3.256"},
                   {"a.test", "host.test"}};
    for (const auto &entry : refused) {
        posixSetLastError(0);
        EXPECT_EQ(hostResolveAdd(entry.name, entry.address), -1)
            << (entry.name ? entry.name : "(null)") << " " << (entry.address ? entry.address : "(null)");
        EXPECT_EQ(posixGetLastError(), 10022);
    }
    int added = 0;
    char name[32];
    for (;;) {
        snprintf(name, sizeof name, "n%d.test", added);
        // The test on the count comes first and ends the loop at 10000 should the map never
        // refuse. Otherwise the loop stops at the first refused name, leaving n0.test up to the
        // one before it in the map.
        if (added >= 10000 || hostResolveAdd(name, "10.0.0.1") != 0) break;
        ++added;
    }
    EXPECT_GT(added, 0);
    EXPECT_LT(added, 10000);
    // Still the number from the add that ended the loop; no call in between could have changed it.
    EXPECT_EQ(posixGetLastError(), WSA_E_NOBUFS);
    // A full map still replaces the address of a name it holds.
    EXPECT_EQ(hostResolveAdd("N0.TEST", "10.0.0.2"), 0);
}

TEST(HostIdle, ReturnsAsSoonAsTheBlockedSocketIsReady) {
    ConnectedPair pair;
    pair.makeNonBlocking();
    char buffer[16];
    // This blocked receive is what gives hostIdle a socket to wait for; without it the call would
    // just sleep.
    ASSERT_EQ(lower().recv(pair.handle, buffer, sizeof buffer, 0), -1);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(pair.peer, "x", 1), 1);
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(hostIdle(5000), 0);
    int64_t waited = elapsedMs(started);
    writer.join();
    // The byte is sent after about 50 ms, so a much shorter wait would mean hostIdle returned
    // before the socket was ready, and one near 5000 that it slept through the arrival.
    EXPECT_GE(waited, 40);
    EXPECT_LT(waited, 2000);
    EXPECT_EQ(lower().recv(pair.handle, buffer, sizeof buffer, 0), 1);
}

TEST(HostIdle, WaitsTheTimeAskedWhenNothingArrives) {
    ConnectedPair pair;
    pair.makeNonBlocking();
    char buffer[16];
    posixSetLastError(0);
    ASSERT_EQ(lower().recv(pair.handle, buffer, sizeof buffer, 0), -1);
    auto started = std::chrono::steady_clock::now();
    // Two waits of 10 ms should add up to 20; the limit of 18 allows for rounding. Calling twice
    // shows that the second wait is kept as well as the first.
    hostIdle(10);
    hostIdle(10);
    int64_t waited = elapsedMs(started);
    EXPECT_GE(waited, 18);
    EXPECT_LT(waited, 500);
    // The library reads the lower error after the idle call: it must survive.
    EXPECT_EQ(posixGetLastError(), WSA_E_WOULDBLOCK);
}

TEST(HostIdle, SleepsWhenNoSocketBlockedOrItWasClosed) {
    {
        ConnectedPair pair;
        pair.makeNonBlocking();
        char buffer[4];
        // Its failure makes this the remembered socket, just before the end of the block closes
        // it.
        lower().recv(pair.handle, buffer, sizeof buffer, 0);
    }  // closed: the remembered wait is gone with it
    auto started = std::chrono::steady_clock::now();
    // Five waits of 10 ms make 50. Watching a descriptor that is already closed would return at
    // once and fall short of the 45 required.
    for (int k = 0; k < 5; ++k) hostIdle(10);
    EXPECT_GE(elapsedMs(started), 45);
    // Zero and negative times are accepted and report success.
    EXPECT_EQ(hostIdle(0), 0);
    EXPECT_EQ(hostIdle(-5), 0);
}
