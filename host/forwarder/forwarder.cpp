// The forwarder's event loop: one thread, one wait over the listening socket
// and every connection's sockets.  A connection waits only in its own fiber
// (forwarder_fiber.h), so a slow or failing one never holds the others.
#include "forwarder.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "relay_destination.h"
#include "connection.h"
#include "error_meaning.h"
#include "forwarder_fiber.h"
#include "forwarder_link.h"
#include "failover.h"
#include "forwarder_lower.h"
#include "forwarder_readiness.h"
#include "forwarder_system.h"
#include "listen_address.h"
#include "socket_headers.h"

namespace {

// The forwarder that cannot start fails with 1, as any failure of no
// listed kind (exit_status.h).
constexpr int EXIT_FAILED = EXIT_TRANSFER;
constexpr int LISTEN_BACKLOG = 1024;

// Out of descriptors, the listener rests until a connection ends, or this
// long when none of ours does (another part of the system holds them).
constexpr int REST_RETRY_MS = 1000;
// The line that says so comes once, and again at most this often.
constexpr int64_t REST_LOG_EVERY_MS = 60000;

// Becomes readable when a stop is asked for (forwarder_system.h).
int stopWake = -1;

bool catchStopSignals() {
    stopWake = catchStopRequests();
    return stopWake >= 0;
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
    int listener = listeningSocket(at.ss_family);
    if (listener < 0 || bind(listener, (sockaddr *)&at, length) != 0 ||
        listen(listener, LISTEN_BACKLOG) != 0) {
        fprintf(stderr, "brenvale-connect: cannot listen on %s: %s\n",
                hostPortText(options.listenAddress, options.listenPort).c_str(),
                failureText(socketFailure()).c_str());
        if (listener >= 0) plainClose(listener, false);
        return -1;
    }
    return listener;
}

struct Forwarder {
    const ClientOptions &options;
    const ForwarderWorker *worker;  // null for --listen
    LinkSetup setup{};
    int listener = -1;
    bool oneAtATime = false;  // a shared listener: one accept per wake
    int active = 0;
    uint64_t accepted = 0;
    bool resting = false;       // out of descriptors: not accepting
    int activeAtRest = 0;
    int64_t restedMs = 0;
    int64_t restLoggedMs = -1;  // when the rest was last logged

    void acceptWaiting();
    bool atLimit() const;
    bool acceptOne();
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
    plainNoDelay(plainFd);
    Link *link = new Link{&setup, accepted, peer, plainFd, &active, monotonicMilliseconds()};
    active += 1;
    if (fiberStart(runLink, link)) return;
    active -= 1;
    fprintf(stderr, "brenvale-connect: connection %llu from %s closed: no memory for it\n",
            (unsigned long long)accepted, peer.c_str());
    plainClose(plainFd, false);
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
            failureText(error).c_str(), active);
}

bool Forwarder::mayAcceptAgain() const {
    return active < activeAtRest || monotonicMilliseconds() - restedMs >= REST_RETRY_MS;
}

bool Forwarder::atLimit() const {
    if ((uint32_t)active >= options.maxConnections) return true;
    return worker != nullptr && worker->full != nullptr && worker->full();
}

// One waiting connection taken and started (or refused at the limit);
// false when none waits or accepting failed.
bool Forwarder::acceptOne() {
    sockaddr_storage from{};
    int error = 0;
    int plainFd;
    AcceptFailure failure = AcceptFailure::Retry;
    do {
        plainFd = acceptPlain(listener, &from, &error);
        if (plainFd >= 0) break;
        failure = classifyAcceptFailure(error);
    } while (failure == AcceptFailure::Retry);
    if (plainFd < 0) {
        if (failure == AcceptFailure::OutOfRoom)
            rest(error);
        else if (failure == AcceptFailure::Other)
            fprintf(stderr, "brenvale-connect: accepting a connection failed: %s\n",
                    failureText(error).c_str());
        return false;
    }
    accepted += 1;
    std::string peer = endpointText(from);
    if (atLimit()) {
        fprintf(stderr,
                "brenvale-connect: connection %llu from %s refused: %u connections are open "
                "(--max-connections)\n",
                (unsigned long long)accepted, peer.c_str(), (unsigned)options.maxConnections);
        plainClose(plainFd, false);
        tellRefused(peer);
        return true;
    }
    startLink(plainFd, peer);
    return true;
}

// Alone on its listener, the loop takes every waiting connection at once.
// Sharing it, it takes one and then watches the listener anew: the exclusive
// wait wakes the first waiting worker in the listener's queue, and a new
// watch joins at its back, so the next connection goes to another worker
// that is waiting.  (One listener per worker with SO_REUSEPORT would spread
// by a hash of the addresses instead, lose the connections queued on a
// worker's socket when it closes at a reload, and not fit socket
// activation's one socket per section.)
void Forwarder::acceptWaiting() {
    if (!oneAtATime) {
        while (acceptOne()) {}
        return;
    }
    if (acceptOne()) fiberForget(listener);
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
    // A connection whose gateway wants credentials the store cannot give
    // fails alone (1000063), instead of the one thread waiting for a person.
    refuseCredentialPrompts();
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
    while (!stopRequested()) {
        if (forwarder->resting && forwarder->mayAcceptAgain()) forwarder->resting = false;
        pollfd waited[2] = {pollEntry(stopWake, POLLIN), pollEntry(forwarder->listener, POLLIN)};
        int count = forwarder->resting ? 1 : 2;
        if (fiberTurn(waited, count, forwarder->resting ? REST_RETRY_MS : -1) < 0) {
            fprintf(stderr, "brenvale-connect: waiting for connections failed: %s\n",
                    failureText(socketFailure()).c_str());
            return false;
        }
        if (count == 2 && (waited[1].revents & POLLIN)) forwarder->acceptWaiting();
    }
    return true;
}

void stopListening(Forwarder *forwarder) {
    fiberForget(forwarder->listener);
    plainClose(forwarder->listener, false);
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
    forwarder.oneAtATime = worker.shared;
    if (worker.shared) readinessShare(worker.listener);
    int status = 0;
    if (!catchStopSignals() || !prepare(&forwarder, &status)) return status != 0 ? status : EXIT_FAILED;
    bool served = serveUntilStopped(&forwarder);
    stopListening(&forwarder);
    pollfd stop = pollEntry(stopWake, POLLIN);
    while (served && fiberCount() > 0) {
        if (fiberTurn(&stop, 1, -1) < 0 && errno != EINTR) served = false;
        if (stop.revents & POLLIN) clearStopWakes();
    }
    return served ? 0 : EXIT_FAILED;
}
