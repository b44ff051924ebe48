// The forwarder's system calls on POSIX.
#include "forwarder_system.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "brenvale_host.h"
#include "brenvale_posix.h"

namespace {

constexpr int32_t WSA_E_CONNREFUSED_CODE = 10061;
constexpr int32_t WSA_E_TIMEDOUT_CODE = 10060;
constexpr int32_t WSA_E_HOSTUNREACH_CODE = 10065;

// Each connection holds two descriptors, the client's and the server's;
// the loop, the log and the library need a few beside them.
constexpr rlim_t DESCRIPTORS_PER_CONNECTION = 2;
constexpr rlim_t DESCRIPTORS_OWN = 32;

volatile sig_atomic_t stopAsked = 0;
// The signal's handler also writes here, and the loop waits on the other
// end: a signal that comes just before the wait still ends it.
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    int saved = errno;
    stopAsked = 1;
    if (stopPipe[1] >= 0 && write(stopPipe[1], "", 1) < 0) {
    }
    errno = saved;
}

int32_t winsockConnectError(int error) {
    switch (error) {
        case 0: return 0;
        case ENETUNREACH: return WSA_E_NETUNREACH;
        case EHOSTUNREACH: return WSA_E_HOSTUNREACH_CODE;
        case ETIMEDOUT: return WSA_E_TIMEDOUT_CODE;
        default: return WSA_E_CONNREFUSED_CODE;
    }
}

}  // namespace

int32_t threadLastError() { return posixGetLastError(); }
void setThreadLastError(int32_t code) { posixSetLastError(code); }

int socketFailure() { return errno; }
bool failureIsInterruption(int error) { return error == EINTR; }
bool failureIsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
std::string failureText(int error) { return strerror(error); }
int nothingWrittenFailure() { return EIO; }

int32_t plainReceive(int fd, char *buffer, int32_t length) {
    return (int32_t)recv(fd, buffer, (size_t)length, MSG_DONTWAIT);
}

int32_t plainSend(int fd, const char *data, int32_t length) {
    return (int32_t)send(fd, data, (size_t)length, MSG_NOSIGNAL);
}

bool plainShutSending(int fd) { return shutdown(fd, SHUT_WR) == 0; }

void plainNoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void plainClose(int fd, bool reset) {
    if (reset) {
        linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(fd);
}

int listeningSocket(int family) {
    int listener = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    if (listener < 0) return listener;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // "[::]" and "0.0.0.0" on one port are two listeners, whatever the
    // system's own default.
    if (family == AF_INET6) setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    return listener;
}

int acceptPlain(int listener, sockaddr_storage *from, int *error) {
    socklen_t size = sizeof *from;
    int fd = accept4(listener, (sockaddr *)from, &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    *error = fd < 0 ? errno : 0;
    return fd;
}

AcceptFailure classifyAcceptFailure(int error) {
    if (error == EINTR || error == ECONNABORTED) return AcceptFailure::Retry;
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
        return AcceptFailure::OutOfRoom;
    if (error == EAGAIN || error == EWOULDBLOCK) return AcceptFailure::NoneWaiting;
    return AcceptFailure::Other;
}

bool makeConnectNonBlocking(SocketHandle handle) {
    int flags = fcntl(handle, F_GETFL);
    return flags >= 0 && fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The plain connect on a non-blocking socket answers 10035 at once.
int32_t startConnect(SocketHandle handle, const SocketAddressIn *address, int32_t length) {
    return hostLowerInterface()->connect(handle, address, length);
}

int32_t connectOutcome(SocketHandle handle) {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    return winsockConnectError(error);
}

void closeLowerSocket(SocketHandle handle) {
    posixForgetSocket(handle);
    close(handle);  // Linux releases the descriptor even when close reports EINTR
}

// The soft limit of descriptors is raised towards the hard one as far as
// --max-connections needs; a limit that cannot hold them is said once.
void makeRoomForConnections(uint32_t maxConnections) {
    rlim_t wanted = maxConnections * DESCRIPTORS_PER_CONNECTION + DESCRIPTORS_OWN;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted ? limit.rlim_max
                                                                                 : wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    if (limit.rlim_cur >= wanted) return;
    rlim_t fit = limit.rlim_cur > DESCRIPTORS_OWN
                     ? (limit.rlim_cur - DESCRIPTORS_OWN) / DESCRIPTORS_PER_CONNECTION
                     : 0;
    fprintf(stderr,
            "brenvale-connect: warning: --max-connections %u needs about %llu descriptors, and "
            "at most %llu may be open (ulimit -n): about %llu connections fit at once\n",
            (unsigned)maxConnections, (unsigned long long)wanted,
            (unsigned long long)limit.rlim_cur, (unsigned long long)fit);
}

// Nothing is ever asked on a terminal: the one thread would wait there, and
// nobody may be at it.  A dialog the library would show reads an empty
// script instead and is cancelled at once.
void refuseCredentialPrompts() { posixScriptDialogInput("", 0); }

int catchStopRequests() {
    if (stopPipe[0] < 0 && pipe2(stopPipe, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    struct sigaction action {};
    action.sa_handler = onStopSignal;  // no SA_RESTART: the wait returns at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return stopPipe[0];
}

bool stopRequested() { return stopAsked != 0; }

void clearStopWakes() {
    char drained[64];
    while (read(stopPipe[0], drained, sizeof drained) > 0) {
    }
}

void requestForwarderStop() { onStopSignal(0); }
