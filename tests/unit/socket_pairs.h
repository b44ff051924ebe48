// A connected pair of stream sockets whose first end serves as a lower
// socket in the tests: a socketpair on POSIX; on Windows, which has none, two
// loopback TCP sockets (Winsock is started once for the test program).
#pragma once

#include "brenvale.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "brenvale_posix.h"
#endif

#if defined(_WIN32)

// Winsock is the host's to start; the test program is the host.
inline bool winsockStarted() {
    static bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// A listener on a free loopback port, connected to and accepted from.  The
// library's handles are 32 bits, as SOCKET is on the x86 target.
inline bool openSocketPair(SocketHandle ends[2]) {
    if (!winsockStarted()) return false;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    SOCKET client = INVALID_SOCKET, server = INVALID_SOCKET;
    if (bind(listener, (sockaddr *)&address, sizeof address) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, (sockaddr *)&address, &length) == 0) {
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (client != INVALID_SOCKET && connect(client, (sockaddr *)&address, sizeof address) == 0)
            server = accept(listener, nullptr, nullptr);
    }
    closesocket(listener);
    if (server == INVALID_SOCKET) {
        if (client != INVALID_SOCKET) closesocket(client);
        return false;
    }
    ends[0] = (SocketHandle)client;
    ends[1] = (SocketHandle)server;
    return true;
}

inline void closeSocket(SocketHandle handle) { closesocket((SOCKET)(uint32_t)handle); }

// Windows cannot report a socket's blocking mode, so a receive that would
// wait tells it: a non-blocking socket answers 10035 at once, a blocking one
// only when the short receive time-out has run out.  Nothing is read (the
// receive peeks) and the thread's last error is kept.
inline bool socketIsNonBlocking(SocketHandle handle) {
    SOCKET socket = (SOCKET)(uint32_t)handle;
    DWORD kept = GetLastError();
    DWORD waitMs = 200;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, (const char *)&waitMs, sizeof waitMs);
    char byte;
    bool nonBlocking = recv(socket, &byte, 1, MSG_PEEK) == SOCKET_ERROR &&
                       WSAGetLastError() == WSAEWOULDBLOCK;
    SetLastError(kept);
    return nonBlocking;
}

#else

inline bool openSocketPair(SocketHandle ends[2]) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    ends[0] = fds[0];
    ends[1] = fds[1];
    return true;
}

// The stand-in's pending-error store forgets the number first, so a reused
// descriptor starts clean.
inline void closeSocket(SocketHandle handle) {
    posixForgetSocket(handle);
    close(handle);
}

inline bool socketIsNonBlocking(SocketHandle handle) { return (fcntl(handle, F_GETFL) & O_NONBLOCK) != 0; }

#endif
