// The race of happy eyeballs on its own, over loopback listeners of both
// families that answer, refuse or never answer (a full accept queue), and
// the plain lower interface connecting a name mapped to an IPv6 address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "brenvale_host.h"
#include "brenvale_posix.h"
#include "happy_eyeballs_race.h"
#include "monotonic_clock.h"

namespace {

bool loopbackHasIPv6() {
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_addr = in6addr_loopback;
    bool usable = probe >= 0 && bind(probe, (sockaddr *)&at, sizeof at) == 0;
    if (probe >= 0) close(probe);
    return usable;
}

enum class Answer { Accepts, Refuses, Silent };

// A listener on ::1 or 127.0.0.1 on a fresh port that accepts, refuses (it
// is closed again, so the port refuses) or stays silent (its one place in
// the accept queue is held, so a connection request goes unanswered).
struct Peer {
    int listener = -1;
    int holder = -1;
    RaceAddress address{};

    Peer(int family, Answer answer) {
        listener = socket(family, SOCK_STREAM, 0);
        if (family == AF_INET6) {
            sockaddr_in6 &six = (sockaddr_in6 &)address.address;
            six.sin6_family = AF_INET6;
            six.sin6_addr = in6addr_loopback;
            address.length = sizeof six;
        } else {
            sockaddr_in &four = (sockaddr_in &)address.address;
            four.sin_family = AF_INET;
            four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.length = sizeof four;
        }
        EXPECT_EQ(bind(listener, (sockaddr *)&address.address, address.length), 0);
        socklen_t length = address.length;
        getsockname(listener, (sockaddr *)&address.address, &length);
        EXPECT_EQ(listen(listener, answer == Answer::Silent ? 0 : 8), 0);
        if (answer == Answer::Refuses) {
            close(listener);
            listener = -1;
        } else if (answer == Answer::Silent) {
            holder = socket(family, SOCK_STREAM, 0);
            EXPECT_EQ(connect(holder, (sockaddr *)&address.address, address.length), 0);
        }
    }
    ~Peer() {
        if (holder >= 0) close(holder);
        if (listener >= 0) close(listener);
    }
};

// Every descriptor the race was asked to forget, and the waits it made.
struct Watched {
    std::set<int> waitedOn;
    std::set<int> forgotten;
    int waits = 0;
    // Every descriptor waited on was forgotten before it was closed, the
    // winner aside (numbers come back, so the winner may be one of both).
    bool forgotAllBut(int winner) const {
        for (int fd : waitedOn)
            if (fd != winner && forgotten.count(fd) == 0) return false;
        return true;
    }
};

void watchedWait(pollfd *fds, int count, int64_t deadlineMs, void *context) {
    Watched *watched = (Watched *)context;
    watched->waits += 1;
    for (int k = 0; k < count; ++k) watched->waitedOn.insert(fds[k].fd);
    pollingRaceWaiter().wait(fds, count, deadlineMs, nullptr);
}

void watchedForget(int fd, void *context) { ((Watched *)context)->forgotten.insert(fd); }

int openDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    return count;
}

int familyOf(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, (sockaddr *)&peer, &length) != 0) return -1;
    return peer.ss_family;
}

class HappyEyeballs : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!loopbackHasIPv6()) GTEST_SKIP() << "loopback has no IPv6 address (::1)";
    }
};

}  // namespace

// Which address wins, and when, for each way the addresses answer.  The
// addresses are given in the race's order.
TEST_F(HappyEyeballs, TheFirstToConnectWinsAndTheOthersAreClosed) {
    const struct {
        const char *what;
        std::vector<std::pair<int, Answer>> peers;
        int winner;          // index into peers, or -1: the race fails
        int error;           // the errno value when it fails
        int64_t atLeastMs;   // the least time it may take
        int64_t boundMs;     // the race's deadline
    } cases[] = {
        {"both answer: IPv6, tried first, wins", {{AF_INET6, Answer::Accepts}, {AF_INET, Answer::Accepts}}, 0, 0, 0, 5000},
        {"IPv6 refused: IPv4 at once", {{AF_INET6, Answer::Refuses}, {AF_INET, Answer::Accepts}}, 1, 0, 0, 5000},
        {"IPv6 silent: IPv4 after the head start", {{AF_INET6, Answer::Silent}, {AF_INET, Answer::Accepts}}, 1, 0, RACE_HEAD_START_MS, 5000},
        {"two refused, the third answers", {{AF_INET6, Answer::Refuses}, {AF_INET, Answer::Refuses}, {AF_INET6, Answer::Accepts}}, 2, 0, 0, 5000},
        {"IPv4 silent after IPv6 refused: the next IPv6 after the head start",
         {{AF_INET6, Answer::Refuses}, {AF_INET, Answer::Silent}, {AF_INET6, Answer::Accepts}}, 2, 0, RACE_HEAD_START_MS, 5000},
        {"all refuse", {{AF_INET6, Answer::Refuses}, {AF_INET, Answer::Refuses}}, -1, ECONNREFUSED, 0, 5000},
        {"all silent: the deadline", {{AF_INET6, Answer::Silent}, {AF_INET, Answer::Silent}}, -1, ETIMEDOUT, 400, 400},
        {"nothing to try", {}, -1, ECONNREFUSED, 0, 5000},
    };
    for (const auto &c : cases) {
        std::vector<Peer *> peers;
        RaceAddresses addresses{};
        for (const auto &[family, answer] : c.peers) {
            peers.push_back(new Peer(family, answer));
            addresses.items[addresses.count++] = peers.back()->address;
        }
        int before = openDescriptors();
        Watched watched;
        RaceWaiter waiter{watchedWait, watchedForget, &watched};
        int error = 0;
        int64_t started = monotonicMilliseconds();
        int winner = raceConnect(addresses, started + c.boundMs, waiter, &error);
        int64_t took = monotonicMilliseconds() - started;
        EXPECT_GE(took, c.atLeastMs) << c.what;
        EXPECT_LT(took, c.atLeastMs + 3000) << c.what;
        if (c.winner < 0) {
            EXPECT_EQ(winner, -1) << c.what;
            EXPECT_EQ(error, c.error) << c.what;
            EXPECT_EQ(openDescriptors(), before) << c.what << ": every attempt closed";
            EXPECT_TRUE(watched.forgotAllBut(-1)) << c.what;
        } else {
            ASSERT_GE(winner, 0) << c.what << ": errno " << error;
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            ASSERT_EQ(getpeername(winner, (sockaddr *)&peer, &length), 0) << c.what;
            EXPECT_EQ(memcmp(&peer, &addresses.items[c.winner].address, length), 0) << c.what;
            EXPECT_EQ(openDescriptors(), before + 1) << c.what << ": the winner alone is open";
            EXPECT_TRUE(watched.forgotAllBut(winner)) << c.what;
            close(winner);
        }
        for (Peer *peer : peers) delete peer;
    }
}

// The waits go through the waiter alone, and every attempt closed was
// forgotten first: what the forwarder's fibers rely on.
TEST_F(HappyEyeballs, WaitsThroughTheWaiterAndForgetsWhatItCloses) {
    Peer silent(AF_INET6, Answer::Silent);
    Peer refusing(AF_INET, Answer::Refuses);
    RaceAddresses addresses{};
    addresses.items[0] = silent.address;
    addresses.items[1] = refusing.address;
    addresses.count = 2;
    Watched watched;
    int error = 0;
    int64_t deadline = monotonicMilliseconds() + 300;
    EXPECT_EQ(raceConnect(addresses, deadline, RaceWaiter{watchedWait, watchedForget, &watched}, &error), -1);
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_GE(watched.waits, 1);
    EXPECT_TRUE(watched.forgotAllBut(-1));
}

// The winner's socket goes behind the library's handle: the same number,
// now IPv6, with the handle's flags and the status flags asked for.
TEST_F(HappyEyeballs, TheWinnerTakesOverTheHandle) {
    Peer answering(AF_INET6, Answer::Accepts);
    int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int winner = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_EQ(connect(winner, (sockaddr *)&answering.address.address, answering.address.length), 0);
    int before = openDescriptors();
    Watched watched;
    EXPECT_EQ(takeOverHandle(handle, winner, O_NONBLOCK, RaceWaiter{watchedWait, watchedForget, &watched}), 0);
    EXPECT_EQ(openDescriptors(), before - 1) << "the winner's own number is closed";
    EXPECT_EQ(familyOf(handle), AF_INET6);
    EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(handle, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(watched.forgotten.count(winner), 1u);
    EXPECT_EQ(watched.forgotten.count(handle), 1u);
    close(handle);
}

// Through the plain lower interface: a name mapped to ::1 is answered with
// an address that stands for it, its reverse lookup gives the name back,
// and the connect to it gives a handle over IPv6 that sends, receives and
// closes like any other.
TEST_F(HappyEyeballs, APlainLowerSocketOverIPv6) {
    Peer answering(AF_INET6, Answer::Accepts);
    ASSERT_EQ(hostResolveAdd("six.brenvale.test", "[::1]"), 0);
    const SocketInterface &lower = *hostLowerInterface();
    HostEntry *entry = lower.hostByName("six.brenvale.test");
    ASSERT_NE(entry, nullptr);
    uint8_t token[4];
    memcpy(token, entry->addressList[0], 4);
    EXPECT_EQ(token[0] & 0xF0, 0xF0) << "an address of 240.0.0.0/4";
    EXPECT_STREQ(lower.nameOfAddress(token), "six.brenvale.test");

    SocketHandle handle = lower.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    SocketAddressIn to{};
    to.family = ADDRESS_FAMILY_INET;
    to.port = ((const sockaddr_in6 &)answering.address.address).sin6_port;
    memcpy(&to.address, token, 4);
    ASSERT_EQ(lower.connect(handle, &to, sizeof to), 0) << posixGetLastError();
    EXPECT_EQ(familyOf(handle), AF_INET6);
    int accepted = accept(answering.listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(lower.send(handle, "ping", 4, 0), 4);
    char got[8] = {};
    EXPECT_EQ(recv(accepted, got, sizeof got, 0), 4);
    EXPECT_EQ(send(accepted, "pong", 4, 0), 4);
    EXPECT_EQ(lower.recv(handle, got, sizeof got, 0), 4);
    EXPECT_EQ(std::string(got, 4), "pong");
    close(accepted);
    EXPECT_EQ(lower.close(handle), 0);

    // A token nobody was given, and a name mapped to an IPv6 address that
    // refuses: connect fails with the Winsock number, nothing left open.
    Peer refusing(AF_INET6, Answer::Refuses);
    to.port = ((const sockaddr_in6 &)refusing.address.address).sin6_port;
    handle = lower.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    EXPECT_EQ(lower.connect(handle, &to, sizeof to), -1);
    EXPECT_EQ(posixGetLastError(), WSA_E_CONNREFUSED);
    const uint8_t unknown[4] = {255, 255, 255, 254};
    memcpy(&to.address, unknown, 4);
    EXPECT_EQ(lower.connect(handle, &to, sizeof to), -1);
    EXPECT_EQ(posixGetLastError(), WSA_E_ADDRNOTAVAIL);
    lower.close(handle);
    hostResolveClear();
}
