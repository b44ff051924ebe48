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
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "brenvale_posix.h"
#include "relay_destination.h"
#include "connection.h"
#include "error_meaning.h"
#include "forwarder_fiber.h"
#include "forwarder_link.h"
#include "failover.h"
#include "forwarder_lower.h"
#include "listen_address.h"

namespace {

// The forwarder that cannot start fails with 1, as any failure of no
// listed kind (exit_status.h).
constexpr int EXIT_FAILED = EXIT_TRANSFER;
constexpr int LISTEN_BACKLOG = 1024;

// Each connection holds two descriptors, the client's and the server's;
// the loop, the log and the library need a few beside them.
constexpr rlim_t DESCRIPTORS_PER_CONNECTION = 2;
constexpr rlim_t DESCRIPTORS_OWN = 32;

// Out of descriptors, the listener rests until a connection ends, or this
// long when none of ours does (another part of the system holds them).
constexpr int REST_RETRY_MS = 1000;
// The line that says so comes once, and again at most this often.
constexpr int64_t REST_LOG_EVERY_MS = 60000;

volatile sig_atomic_t stopRequested = 0;
// The signal's handler also writes here, and the loop waits on the other
// end: a signal that comes just before the wait still ends it.
int stopPipe[2] = {-1, -1};

void requestStop(int) {
    int saved = errno;
    stopRequested = 1;
    if (stopPipe[1] >= 0 && write(stopPipe[1], "", 1) < 0) {
    }
    errno = saved;
}

bool catchStopSignals() {
    if (pipe2(stopPipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    struct sigaction action {};
    action.sa_handler = requestStop;  // no SA_RESTART: the wait returns at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

const char *modeName(GatewayMode mode) {
    switch (mode) {
        case GatewayMode::Relay: return "through the relay gateway";
        case GatewayMode::Star: return "to the gateway on the destination";
        case GatewayMode::Direct: break;
    }
    return "straight to the destination";
}

// The destination once, through the upper interface as the client does it:
// a name becomes its pseudo address, which every connection then reuses.
bool resolveOne(const ClientOptions &options, const SocketInterface &tls, SocketAddressIn *destination) {
    uint8_t address[4];
    int32_t code = destinationAddress(options, tls, address);
    if (code != 0) {
        fprintf(stderr, "brenvale-connect: '%s' could not be resolved: %d: %s\n",
                options.host.c_str(), (int)code, errorMeaning(code));
        return false;
    }
    *destination = SocketAddressIn{};
    destination->family = ADDRESS_FAMILY_INET;
    destination->port = htons(options.port);
    memcpy(&destination->address, address, 4);
    return true;
}

// With failover, each choice's destination too (failover.h).
bool resolveDestination(const ClientOptions &options, LinkSetup *setup) {
    SSLGetInterface(&setup->tls);
    if (!resolveOne(options, setup->tls, &setup->destination)) return false;
    std::vector<ClientOptions> choices = failoverChoices(options);
    setup->choices.clear();
    if (choices.size() == 1) return true;
    std::string fault = failoverNameFault(options);
    if (!fault.empty()) {
        fprintf(stderr, "brenvale-connect: %s\n", fault.c_str());
        return false;
    }
    for (const ClientOptions &choice : choices) {
        setup->choices.push_back(LinkChoice{choice, SocketAddressIn{}});
        if (!resolveOne(choice, setup->tls, &setup->choices.back().destination)) return false;
    }
    return true;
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

// The name the library looks up for each connection: the relay gateway's,
// or the destination's.  Looked up once here, on the loop's own stack, so
// no connection waits for it (forwarder_lookup.h); a failure now is the
// connections' to report.
void lookUpOnceAtStart(const ClientOptions &options) {
    const std::string &name = options.mode == GatewayMode::Relay ? options.relayHost : options.host;
    forwarderLowerInterface()->hostByName(name.c_str());
}

int openListener(const ClientOptions &options) {
    sockaddr_storage at;
    socklen_t length = 0;
    if (!listenSocketAddress(options.listenAddress, options.listenPort, &at, &length)) {
        fprintf(stderr, "brenvale-connect: --listen address '%s' is not an IPv4 or IPv6 address\n",
                options.listenAddress.c_str());
        return -1;
    }
    int listener = openListeningSocket(at, length, LISTEN_BACKLOG);
    if (listener < 0)
        fprintf(stderr, "brenvale-connect: cannot listen on %s: %s\n",
                hostPortText(options.listenAddress, options.listenPort).c_str(), strerror(errno));
    return listener;
}

struct Forwarder {
    const ClientOptions &options;
    const ForwarderWorker *worker;  // null for --listen
    LinkSetup setup{};
    int listener = -1;
    int active = 0;
    uint64_t accepted = 0;
    bool resting = false;       // out of descriptors: not accepting
    int activeAtRest = 0;
    int64_t restedMs = 0;
    int64_t restLoggedMs = -1;  // when the rest was last logged

    void acceptWaiting();
    void rest(int error);
    bool mayAcceptAgain() const;
    void startLink(int plainFd, const std::string &peer);
    void tellRefused(const std::string &peer);
};

void Forwarder::tellRefused(const std::string &peer) {
    if (worker == nullptr || worker->ended == nullptr) return;
    ConnectionRecord record;
    record.number = accepted;
    record.client = peer;
    record.refused = true;
    worker->ended(record);
}

void Forwarder::startLink(int plainFd, const std::string &peer) {
    // An answer goes to the client in the pieces it came in; holding a small
    // one back for the previous one's acknowledgement only adds latency.
    int on = 1;
    setsockopt(plainFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Link *link = new Link{&setup, accepted, peer, plainFd, &active, monotonicMilliseconds()};
    active += 1;
    if (fiberStart(runLink, link)) return;
    active -= 1;
    fprintf(stderr, "brenvale-connect: connection %llu from %s closed: no memory for it\n",
            (unsigned long long)accepted, peer.c_str());
    close(plainFd);
    delete link;
}

// The waiting connection stays in the listener's queue, which stays
// readable: accepting on would fail as fast as the loop can turn.
void Forwarder::rest(int error) {
    resting = true;
    activeAtRest = active;
    restedMs = monotonicMilliseconds();
    if (restLoggedMs >= 0 && restedMs - restLoggedMs < REST_LOG_EVERY_MS) return;
    restLoggedMs = restedMs;
    fprintf(stderr,
            "brenvale-connect: accepting a connection failed: %s: no connection is accepted "
            "until one of the %d open ends\n",
            strerror(error), active);
}

bool Forwarder::mayAcceptAgain() const {
    return active < activeAtRest || monotonicMilliseconds() - restedMs >= REST_RETRY_MS;
}

void Forwarder::acceptWaiting() {
    for (;;) {
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        int plainFd = accept4(listener, (sockaddr *)&from, &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (plainFd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                return rest(errno);
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                fprintf(stderr, "brenvale-connect: accepting a connection failed: %s\n",
                        strerror(errno));
            return;
        }
        accepted += 1;
        std::string peer = endpointText(from);
        if ((uint32_t)active >= options.maxConnections) {
            fprintf(stderr,
                    "brenvale-connect: connection %llu from %s refused: %u connections are open "
                    "(--max-connections)\n",
                    (unsigned long long)accepted, peer.c_str(), (unsigned)options.maxConnections);
            close(plainFd);
            tellRefused(peer);
            continue;
        }
        startLink(plainFd, peer);
    }
}

// The library and the process made ready for connections; false, with the
// exit status, when they cannot be.
bool prepare(Forwarder *forwarder, int *status) {
    const ClientOptions &options = forwarder->options;
    std::string error;
    ExitStatus failure = EXIT_TRANSFER;
    if (!configureLibrary(options, &error, &failure, forwarderLowerInterface(), forwarderIdle)) {
        fprintf(stderr, "brenvale-connect: %s\n", error.c_str());
        *status = failure;
        return false;
    }
    // Nothing is ever asked on a terminal: the one thread would wait there,
    // and nobody may be at it.  A dialog the library would show reads an
    // empty script instead and is cancelled at once, so a connection whose
    // gateway wants credentials the store cannot give fails alone (1000063).
    posixScriptDialogInput("", 0);
    forwarderSetConnectBound(options.connectTimeoutMs);
    makeRoomForConnections(options.maxConnections);
    forwarder->setup.idleTimeoutMs = options.idleTimeoutMs;
    forwarder->setup.worker = forwarder->worker;
    *status = EXIT_FAILED;
    if (!resolveDestination(options, &forwarder->setup)) return false;
    lookUpOnceAtStart(options);
    return true;
}

// Accepts and serves until SIGINT or SIGTERM; false when the wait failed.
bool serveUntilStopped(Forwarder *forwarder) {
    while (!stopRequested) {
        if (forwarder->resting && forwarder->mayAcceptAgain()) forwarder->resting = false;
        pollfd waited[2] = {{stopPipe[0], POLLIN, 0}, {forwarder->listener, POLLIN, 0}};
        int count = forwarder->resting ? 1 : 2;
        if (fiberTurn(waited, count, forwarder->resting ? REST_RETRY_MS : -1) < 0) {
            fprintf(stderr, "brenvale-connect: waiting for connections failed: %s\n",
                    strerror(errno));
            return false;
        }
        if (count == 2 && (waited[1].revents & POLLIN)) forwarder->acceptWaiting();
    }
    return true;
}

void stopListening(Forwarder *forwarder) {
    fiberForget(forwarder->listener);
    close(forwarder->listener);
    forwarder->listener = -1;
}

}  // namespace

int runForwarder(const ClientOptions &options) {
    Forwarder forwarder{options, nullptr};
    int status = 0;
    if (!prepare(&forwarder, &status)) return status;
    forwarder.listener = openListener(options);
    if (forwarder.listener < 0 || !catchStopSignals()) return EXIT_FAILED;
    fprintf(stderr, "brenvale-connect: listening on %s, forwarding to %s %s\n",
            hostPortText(options.listenAddress, options.listenPort).c_str(),
            hostPortText(options.host, options.port).c_str(), modeName(options.mode));
    bool served = serveUntilStopped(&forwarder);
    stopListening(&forwarder);
    return served ? 0 : EXIT_FAILED;
}

// The open connections go on after the stop, each to its own end: a drain's
// bound is the service's to keep.
int runForwarderWorker(const ClientOptions &options, const ForwarderWorker &worker) {
    Forwarder forwarder{options, &worker};
    forwarder.listener = worker.listener;
    int status = 0;
    if (!catchStopSignals() || !prepare(&forwarder, &status)) return status != 0 ? status : EXIT_FAILED;
    bool served = serveUntilStopped(&forwarder);
    stopListening(&forwarder);
    pollfd stop{stopPipe[0], POLLIN, 0};
    while (served && fiberCount() > 0) {
        if (fiberTurn(&stop, 1, -1) < 0 && errno != EINTR) served = false;
        char drained[64];
        if (stop.revents & POLLIN) while (read(stopPipe[0], drained, sizeof drained) > 0) {}
    }
    return served ? 0 : EXIT_FAILED;
}
