// The test peer over Winsock; the lower interface's error is the thread's
// last error, the cell Winsock itself writes.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "peer_socket.h"

#include <gtest/gtest.h>

namespace {

// A host starts Winsock before its first socket.
const bool winsockStarted = [] {
    // Runs during static initialisation, before main and so before a test opens a socket. The
    // result is kept for peerListen to check.
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();

}  // namespace

// Listens on loopback at a port the system picks, since sin_port stays zero. The port is written
// only on success; a failure at any step closes the socket and gives PEER_NONE.
PeerHandle peerListen(uint16_t &port, int backlog) {
    if (!winsockStarted) return PEER_NONE;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    // The order matters: getsockname can report the chosen port only after bind, and it overwrites
    // the address used for binding.
    if (listener == INVALID_SOCKET || bind(listener, (sockaddr *)&at, sizeof at) != 0 ||
        listen(listener, backlog) != 0 || getsockname(listener, (sockaddr *)&at, &size) != 0) {
        if (listener != INVALID_SOCKET) closesocket(listener);
        return PEER_NONE;
    }
    port = ntohs(at.sin_port);
    return (PeerHandle)listener;
}

PeerHandle peerAccept(PeerHandle listener) {
    return (PeerHandle)accept((SOCKET)listener, nullptr, nullptr);
}

int peerSend(PeerHandle peer, const void *data, size_t length) {
    return send((SOCKET)peer, (const char *)data, (int)length, 0);
}

int peerRecv(PeerHandle peer, void *buffer, size_t length) {
    return recv((SOCKET)peer, (char *)buffer, (int)length, 0);
}

void peerClose(PeerHandle peer) { closesocket((SOCKET)peer); }

std::string peerErrorText() { return "Winsock error " + std::to_string(WSAGetLastError()); }

int32_t lowerLastError() { return WSAGetLastError(); }

void setLowerLastError(int32_t code) { WSASetLastError(code); }

void makeNonBlocking(SocketHandle handle) {
    u_long on = 1;
    // A failed ASSERT returns from this function only; the calling test goes on unless it checks
    // for the failure.
    ASSERT_EQ(ioctlsocket((SOCKET)handle, FIONBIO, &on), 0);
}

bool waitReadable(SocketHandle handle, int milliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET((SOCKET)handle, &readable);
    // 1500 ms becomes 1 s and 500000 microseconds.
    timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
    // Winsock ignores the first argument. A timeout (0) and an error (-1) both give false.
    return select(0, &readable, nullptr, nullptr, &wait) == 1;
}

bool shutdownBothWays(SocketHandle handle) { return shutdown((SOCKET)handle, SD_BOTH) == 0; }

void closeBehindItsBack(SocketHandle handle) { closesocket((SOCKET)handle); }
