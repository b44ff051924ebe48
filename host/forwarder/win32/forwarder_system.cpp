// The forwarder's system calls on Windows: Winsock, whose last error is the
// thread's, and a console control handler for the stop.
#include "forwarder_system.h"

#include <winsock2.h>  // before windows.h, which it includes
#include <windows.h>

#include <errno.h>
#include <string.h>

#include <atomic>

#include "brenvale_host.h"

namespace {

// A Winsock number, beside the C library's errno values below it.
constexpr int WINSOCK_FIRST = 10000;

SOCKET toSocket(int fd) { return (SOCKET)(uint32_t)fd; }

void keepFromChildren(SOCKET socket) {
    SetHandleInformation((HANDLE)socket, HANDLE_FLAG_INHERIT, 0);
}

bool setNonBlocking(SOCKET socket) {
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

int32_t failWith(int32_t code) {
    WSASetLastError(code);
    return -1;
}

std::atomic<bool> stopAsked{false};
// A UDP socket connected to itself: a stop request sends it a datagram, so
// the loop's wait, which watches it, ends at once.
SOCKET stopSocket = INVALID_SOCKET;

SOCKET selfConnectedSocket() {
    SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET) return socket;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    if (bind(socket, (sockaddr *)&at, sizeof at) != 0 ||
        getsockname(socket, (sockaddr *)&at, &size) != 0 ||
        connect(socket, (sockaddr *)&at, sizeof at) != 0 || !setNonBlocking(socket)) {
        closesocket(socket);
        return INVALID_SOCKET;
    }
    keepFromChildren(socket);
    return socket;
}

// Ctrl-C, Ctrl-Break and the console's close ask for the stop; the console
// waits for this handler to return, not for the stop to finish.
BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    requestForwarderStop();
    return TRUE;
}

}  // namespace

int32_t threadLastError() { return WSAGetLastError(); }
void setThreadLastError(int32_t code) { WSASetLastError(code); }

int socketFailure() { return WSAGetLastError(); }
bool failureIsInterruption(int error) { return error == WSAEINTR; }
bool failureIsWouldBlock(int error) { return error == WSAEWOULDBLOCK; }
std::string failureText(int error) {
    return error >= WINSOCK_FIRST ? brenvaleErrorText(error) : strerror(error);
}
int nothingWrittenFailure() { return EIO; }

int32_t plainReceive(int fd, char *buffer, int32_t length) {
    return recv(toSocket(fd), buffer, length, 0);
}

int32_t plainSend(int fd, const char *data, int32_t length) {
    return send(toSocket(fd), data, length, 0);
}

bool plainShutSending(int fd) { return shutdown(toSocket(fd), SD_SEND) == 0; }

void plainNoDelay(int fd) {
    BOOL on = TRUE;
    setsockopt(toSocket(fd), IPPROTO_TCP, TCP_NODELAY, (const char *)&on, sizeof on);
}

void plainClose(int fd, bool reset) {
    if (reset) {
        linger abort{1, 0};
        setsockopt(toSocket(fd), SOL_SOCKET, SO_LINGER, (const char *)&abort, sizeof abort);
    }
    closesocket(toSocket(fd));
}

// SO_REUSEADDR would let another program bind the same port here;
// SO_EXCLUSIVEADDRUSE keeps it ours, and Windows binds again at once after a
// close without it anyway.
int listeningSocket(int family) {
    SOCKET socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return -1;
    BOOL on = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char *)&on, sizeof on);
    if (family == AF_INET6) setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, (const char *)&on, sizeof on);
    keepFromChildren(socket);
    if (setNonBlocking(socket)) return (int)(uint32_t)socket;
    int32_t error = WSAGetLastError();
    closesocket(socket);
    WSASetLastError(error);
    return -1;
}

// An accepted socket has its listener's non-blocking mode already.
int acceptPlain(int listener, sockaddr_storage *from, int *error) {
    int size = sizeof *from;
    SOCKET socket = accept(toSocket(listener), (sockaddr *)from, &size);
    if (socket == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return -1;
    }
    *error = 0;
    keepFromChildren(socket);
    setNonBlocking(socket);
    return (int)(uint32_t)socket;
}

AcceptFailure classifyAcceptFailure(int error) {
    if (error == WSAEINTR || error == WSAECONNRESET) return AcceptFailure::Retry;
    if (error == WSAEMFILE || error == WSAENOBUFS) return AcceptFailure::OutOfRoom;
    if (error == WSAEWOULDBLOCK) return AcceptFailure::NoneWaiting;
    return AcceptFailure::Other;
}

bool makeConnectNonBlocking(SocketHandle handle) { return setNonBlocking(toSocket(handle)); }

// The plain lower connect waits in select for its bound, holding the loop;
// the connect is made here instead, and the fiber waits.
int32_t startConnect(SocketHandle handle, const SocketAddressIn *address, int32_t length) {
    if (address == nullptr || length < (int32_t)sizeof(SocketAddressIn)) return failWith(WSAEFAULT);
    if (address->family != ADDRESS_FAMILY_INET) return failWith(WSAEAFNOSUPPORT);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = address->port;
    to.sin_addr.s_addr = address->address;
    return connect(toSocket(handle), (const sockaddr *)&to, sizeof to) == 0 ? 0 : -1;
}

// A refused connect shows as an error on the socket (POLLERR from WSAPoll),
// its reason in SO_ERROR, which Windows keeps (it is not cleared by reading).
int32_t connectOutcome(SocketHandle handle) {
    int error = 0;
    int size = sizeof error;
    if (getsockopt(toSocket(handle), SOL_SOCKET, SO_ERROR, (char *)&error, &size) != 0)
        return WSAGetLastError();
    return error;
}

void closeLowerSocket(SocketHandle handle) { closesocket(toSocket(handle)); }

// Winsock has no per-process limit of sockets to raise.
void makeRoomForConnections(uint32_t) {}

// The library's prompt here is a dialog, which has no hook to refuse it:
// under a service, with no desktop, the dialog manager fails it at once.
void refuseCredentialPrompts() {}

int catchStopRequests() {
    if (stopSocket == INVALID_SOCKET) stopSocket = selfConnectedSocket();
    if (stopSocket == INVALID_SOCKET) return -1;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    return (int)(uint32_t)stopSocket;
}

bool stopRequested() { return stopAsked.load(); }

void clearStopWakes() {
    char drained[64];
    while (recv(stopSocket, drained, sizeof drained, 0) > 0) {
    }
}

void requestForwarderStop() {
    stopAsked.store(true);
    if (stopSocket != INVALID_SOCKET) send(stopSocket, "", 1, 0);
}
