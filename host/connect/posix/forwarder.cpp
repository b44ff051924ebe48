// The forwarder's event loop: one thread, one wait over the listening socket
// and every connection's sockets.  A connection waits only in its own fiber
// (forwarder_fiber.h), so a slow or failing one never holds the others.
#include "forwarder.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "connection.h"
#include "error_meaning.h"
#include "forwarder_fiber.h"
#include "forwarder_link.h"
#include "forwarder_lower.h"

namespace {

// The forwarder that cannot start fails with 1, as any failure of no
// listed kind (exit_status.h).
constexpr int EXIT_FAILED = EXIT_TRANSFER;
// The system may cap this at its own limit.
constexpr int LISTEN_BACKLOG = 1024;

// The handler does nothing but set this flag; the loop in runForwarder reads it between turns.
volatile sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;  // no SA_RESTART: the wait returns at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const char *modeName(GatewayMode mode) {
    switch (mode) {
        case GatewayMode::Relay: return "through the relay gateway";
        case GatewayMode::Star: return "to the gateway on the destination";
        case GatewayMode::Direct: break;
    }
    return "straight to the destination";
}

// The destination once, through the upper interface: a name becomes its
// pseudo address, which every connection then reuses.
bool resolveDestination(const ClientOptions &options, LinkSetup *setup) {
    SSLGetInterface(&setup->tls);
    HostEntry *entry = setup->tls.hostByName(options.host.c_str());
    if (entry == nullptr || entry->addressList == nullptr || entry->addressList[0] == nullptr) {
        // Falls back to a lookup error when the library left none, so the message never reports
        // code 0.
        int32_t code = SSLGetLastError() != 0 ? SSLGetLastError() : ERR_GATEWAY_LOOKUP;
        fprintf(stderr, "brenvale-connect: '%s' could not be resolved: %d: %s\n",
                options.host.c_str(), (int)code, errorMeaning(code));
        return false;
    }
    setup->destination = SocketAddressIn{};
    setup->destination.family = ADDRESS_FAMILY_INET;
    setup->destination.port = htons(options.port);
    // Takes the first address only, copied byte for byte with no change of byte order, while the
    // port goes through htons.
    memcpy(&setup->destination.address, entry->addressList[0], 4);
    return true;
}

int openListener(const ClientOptions &options) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(options.listenPort);
    // Only dotted numbers pass: a name such as localhost makes inet_pton return 0 and is refused.
    if (inet_pton(AF_INET, options.listenAddress.c_str(), &at.sin_addr) != 1) {
        fprintf(stderr, "brenvale-connect: --listen address '%s' is not a dotted IPv4 address\n",
                options.listenAddress.c_str());
        return -1;
    }
    // Non-blocking because acceptWaiting accepts until nothing is left; on a blocking socket that
    // last accept would hold the thread and every fiber with it.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    // Lets a restarted forwarder bind its port while connections of the previous run linger in
    // TIME_WAIT.
    if (listener >= 0) setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener < 0 || bind(listener, (sockaddr *)&at, sizeof at) != 0 ||
        listen(listener, LISTEN_BACKLOG) != 0) {
        fprintf(stderr, "brenvale-connect: cannot listen on %s:%u: %s\n",
                options.listenAddress.c_str(), (unsigned)options.listenPort, strerror(errno));
        // Closed only after the message, since close may change errno.
        if (listener >= 0) close(listener);
        return -1;
    }
    return listener;
}

std::string addressText(const sockaddr_in &from) {
    char dotted[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, dotted, sizeof dotted);
    return std::string(dotted) + ":" + std::to_string(ntohs(from.sin_port));
}

// Each link keeps pointers to setup and active, so this object must neither move nor go away while
// fibers can still run.
struct Forwarder {
    const ClientOptions &options;
    LinkSetup setup{};
    int listener = -1;
    // Raised in startLink and lowered through the link's activeCount; a plain int is enough
    // because everything runs on one thread.
    int active = 0;
    // Counts refused connections too, so the numbers in the log have no gaps.
    uint64_t accepted = 0;

    void acceptWaiting();
    void startLink(int plainFd, const std::string &peer);
};

void Forwarder::startLink(int plainFd, const std::string &peer) {
    // An answer goes to the client in the pieces it came in; holding a small
    // one back for the previous one's acknowledgement only adds latency.
    int on = 1;
    setsockopt(plainFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Link *link = new Link{&setup, accepted, peer, plainFd, &active};
    // Counted before the fiber starts, because fiberStart runs it at once: a link that ends
    // without ever waiting takes active from 3 to 4 and back to 3 before the call returns.
    active += 1;
    // After true the link belongs to its fiber and may already be deleted, so it must not be
    // touched. After false the body never ran, so the count, the socket and the link are undone
    // here.
    if (fiberStart(runLink, link)) return;
    active -= 1;
    fprintf(stderr, "brenvale-connect: connection %llu from %s closed: no memory for it\n",
            (unsigned long long)accepted, peer.c_str());
    close(plainFd);
    delete link;
}

// Empties the queue of waiting clients in one go. Each startLink comes back when its fiber first
// waits or ends, so accepting goes on in between.
void Forwarder::acceptWaiting() {
    for (;;) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        int plainFd = accept4(listener, (sockaddr *)&from, &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (plainFd < 0) {
            // ECONNABORTED means that client left before it was accepted; the next in the queue
            // may be fine.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                fprintf(stderr, "brenvale-connect: accepting a connection failed: %s\n",
                        strerror(errno));
            return;
        }
        accepted += 1;
        std::string peer = addressText(from);
        // Tested after accepting, so a client over the limit sees its connection closed instead of
        // hanging in the backlog. With a limit of 2 and two links open, the third client is
        // numbered 3, logged and closed.
        if ((uint32_t)active >= options.maxConnections) {
            fprintf(stderr,
                    "brenvale-connect: connection %llu from %s refused: %u connections are open "
                    "(--max-connections)\n",
                    (unsigned long long)accepted, peer.c_str(), (unsigned)options.maxConnections);
            close(plainFd);
            continue;
        }
        startLink(plainFd, peer);
    }
}

}  // namespace

int runForwarder(const ClientOptions &options) {
    std::string error;
    ExitStatus failure = EXIT_TRANSFER;
    // Comes first, since resolving already goes through the library, which must by then have the
    // forwarder's lower interface and idle routine.
    if (!configureLibrary(options, &error, &failure, forwarderLowerInterface(), forwarderIdle)) {
        fprintf(stderr, "brenvale-connect: %s\n", error.c_str());
        return failure;
    }
    Forwarder forwarder{options};
    // Resolved before listening, so a bad name ends the run before a client can connect.
    if (!resolveDestination(options, &forwarder.setup)) return EXIT_FAILED;
    forwarder.listener = openListener(options);
    if (forwarder.listener < 0) return EXIT_FAILED;
    // Until here SIGINT and SIGTERM keep their default action and end the process during a slow
    // lookup.
    catchStopSignals();
    fprintf(stderr, "brenvale-connect: listening on %s:%u, forwarding to %s:%u %s\n",
            options.listenAddress.c_str(), (unsigned)options.listenPort, options.host.c_str(),
            (unsigned)options.port, modeName(options.mode));
    while (!stopRequested) {
        pollfd listening{forwarder.listener, POLLIN, 0};
        // Resumes the fibers whose waits are met as well as watching the listener. With -1 the
        // soonest fiber deadline still ends the wait, so a turn may return 0 with no client
        // waiting.
        if (fiberTurn(&listening, 1, -1) < 0) {
            fprintf(stderr, "brenvale-connect: waiting for connections failed: %s\n",
                    strerror(errno));
            return EXIT_FAILED;
        }
        if (listening.revents & POLLIN) forwarder.acceptWaiting();
    }
    // Forgotten before the close, while the descriptor number still means the listener.
    fiberForget(forwarder.listener);
    close(forwarder.listener);
    return 0;
}
