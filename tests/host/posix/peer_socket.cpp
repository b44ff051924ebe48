// The test peer over POSIX sockets; the lower interface's error is the one
// brenvale_posix keeps for the library.
#include "peer_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "brenvale_posix.h"

PeerHandle peerListen(uint16_t &port, int backlog) {
    int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (descriptor < 0 || bind(descriptor, (sockaddr *)&at, sizeof at) != 0 ||
        listen(descriptor, backlog) != 0 || getsockname(descriptor, (sockaddr *)&at, &size) != 0) {
        if (descriptor >= 0) close(descriptor);
        return PEER_NONE;
    }
    port = ntohs(at.sin_port);
    return descriptor;
}

PeerHandle peerAccept(PeerHandle listener) { return accept((int)listener, nullptr, nullptr); }

int peerSend(PeerHandle peer, const void *data, size_t length) {
    return (int)send((int)peer, data, length, MSG_NOSIGNAL);
}

int peerRecv(PeerHandle peer, void *buffer, size_t length) {
    return (int)recv((int)peer, buffer, length, 0);
}

void peerClose(PeerHandle peer) { close((int)peer); }

std::string peerErrorText() { return strerror(errno); }

int32_t lowerLastError() { return posixGetLastError(); }

void setLowerLastError(int32_t code) { posixSetLastError(code); }

void makeNonBlocking(SocketHandle handle) {
    uint32_t on = 1;
    ASSERT_EQ(posixIoctlSocket(handle, IOCTL_NONBLOCKING, &on), 0);
}

bool waitReadable(SocketHandle handle, int milliseconds) {
    pollfd ready{handle, POLLIN, 0};
    return poll(&ready, 1, milliseconds) == 1;
}

bool shutdownBothWays(SocketHandle handle) { return shutdown(handle, SHUT_RDWR) == 0; }

void closeBehindItsBack(SocketHandle handle) { close(handle); }
