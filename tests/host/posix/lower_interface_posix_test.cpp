// The lower interface over POSIX sockets, where only POSIX can show it:
// descriptors that are no sockets, a pending error planted on a socket, and
// a connect to a listener whose queue is full.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "brenvale_posix.h"
#include "lower_interface_fixture.h"

TEST(LowerInterface, DescriptorsThatAreNoSocketsGiveNotASocket) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    char byte = 0;
    struct Case {
        const char *what;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"close a pipe", [&] { return lower().close(pipeEnds[0]); }},
        {"send on a pipe", [&] { return lower().send(pipeEnds[1], &byte, 1, 0); }},
        {"recv on a number never opened", [] { return lower().recv(999, nullptr, 0, 0); }},
    };
    for (const Case &c : cases) {
        posixSetLastError(0);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(posixGetLastError(), WSA_E_NOTSOCK) << c.what;
    }
    // The refused close left the pipe open.
    EXPECT_EQ(write(pipeEnds[1], "x", 1), 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

// A listener whose accept queue is full drops new connection requests, so a
// connect to it waits until its bound, which a host may set.
TEST(LowerInterface, ConnectGivesUpAtItsBound) {
    Listener full(0);
    SocketAddressIn to = loopback(full.port);
    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    raw.sin_port = to.port;
    raw.sin_addr.s_addr = to.address;
    int fillers[3];
    for (int &filler : fillers) {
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
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 3000);
    hostSetConnectTimeout(30000);
    lower().close(handle);
    for (int filler : fillers) close(filler);
}

// Wine stores no error planted with setsockopt(SO_ERROR), so on Windows
// builds no test can see that a closed socket's number comes back clean.
TEST(LowerInterface, CloseForgetsThePendingError) {
    SocketHandle handle = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    int32_t code = 1100000;
    ASSERT_EQ(posixSetSocketOption(handle, SOCKET_LEVEL, SOCKET_OPTION_ERROR, (const char *)&code, 4), 0);
    EXPECT_EQ(lower().close(handle), 0);
    SocketHandle reused = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    ASSERT_EQ(reused, handle);  // the lowest free number comes back
    int32_t pending = -1;
    int32_t length = 4;
    ASSERT_EQ(posixGetSocketOption(reused, SOCKET_LEVEL, SOCKET_OPTION_ERROR, (char *)&pending, &length), 0);
    EXPECT_EQ(pending, 0);
    lower().close(reused);
}
