/*
 * Explains failures on stderr: the step that failed with its code, then the most specific reason
 * at hand, then hints for particular cases. For a connect it combines the code's exit status with
 * the record kept by connectSteps, so it must run before another attempt clears that record.
 * reportConnectFailure also returns the exit status, while reportTransferFailure covers failures
 * after the connection was made and leaves the status to its caller.
 */
#include "failure_report.h"

#include <stdio.h>

#include <string>

#include "brenvale.h"
#include "client_platform.h"
#include "connect_steps.h"
#include "error_meaning.h"
#include "peer_certificate.h"
#include "proxy_route.h"
#include "route.h"
#include "shown_text.h"
#include "socket_headers.h"
#include "varnex.h"

namespace {

std::string destination(const ClientOptions &options) {
    return options.host + ":" + std::to_string(options.port);
}

std::string gatewayPort(const ClientOptions &options) {
    return std::to_string(options.gatewayPort != 0 ? options.gatewayPort : 443);
}

// The TLS peer: the relay gateway, the gateway on the destination's address,
// or the destination.
std::string tlsPeer(const ClientOptions &options) {
    switch (options.mode) {
        case GatewayMode::Relay:
            return "the relay gateway " + options.relayHost + ":" + gatewayPort(options);
        case GatewayMode::Star:
            return "the gateway on " + options.host + ":" + gatewayPort(options);
        case GatewayMode::Direct: break;
    }
    return destination(options);
}

// Matched by code and not by exit status: VARNEX_REFUSED_ARGUMENT is classed as EXIT_USAGE, so a
// test for EXIT_GATEWAY would miss it.
bool isGatewayAnswer(int32_t code) {
    return code == ERR_TOOLKIT_BASE + VARNEX_RELAY_REFUSED ||
           code == ERR_TOOLKIT_BASE + VARNEX_RELAY_BAD_ANSWER ||
           code == ERR_TOOLKIT_BASE + VARNEX_RELAY_NO_ANSWER ||
           code == ERR_TOOLKIT_BASE + VARNEX_REFUSED_ARGUMENT;
}

// What the client was doing when the connect failed with code.
std::string failedStep(const ClientOptions &options, int32_t code, ExitStatus kind) {
    const ConnectSteps &steps = connectSteps();
    // Through a relay, the proxy is asked for a tunnel to the gateway, not to the final
    // destination, which the gateway is asked for later inside TLS.
    const std::string asked = options.mode == GatewayMode::Relay
                                  ? options.relayHost + ":" + gatewayPort(options)
                                  : destination(options);
    if (kind == EXIT_PROXY || kind == EXIT_PROXY_CREDENTIALS)
        return "asking " + proxyDescription(options.proxy) + " for " + asked;
    // When the record holds no failed lookup, its name may be empty or one that resolved, so the
    // configured host is named instead.
    if (kind == EXIT_NAME)
        return "looking up " + (steps.lookupError != 0 ? steps.lookedUp : options.host);
    // The order of these tests follows the connection: a peer without a connection means TCP
    // failed, no peer at all means it stopped before TCP, and what remains happened at the
    // gateway's answer or in the TLS handshake.
    if (!steps.connected && !steps.peer.empty())
        return "connecting to " + steps.peer + " (" + peerRole(options) + ")";
    if (steps.peer.empty() && kind == EXIT_CONNECT)
        return "preparing the connection to " + tlsPeer(options);
    if (options.mode != GatewayMode::Direct && (isGatewayAnswer(code) || kind == EXIT_CREDENTIALS))
        return "asking " + tlsPeer(options) + " for " + destination(options);
    return "the TLS handshake with " + tlsPeer(options);
}

// A name without an IPv4 address may still have IPv6 ones.
bool hasOnlyIPv6(const std::string &name) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // An empty name is refused before the lookup. When getaddrinfo fails there is no list to free,
    // so the early return leaks nothing.
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
    freeaddrinfo(found);
    return true;
}

// The library times the gateway's answer with the handshake: --timeout, at
// least its minimum, and never beyond its handshake cap.
uint32_t connectAnswerWaitMs(const ClientOptions &options) {
    constexpr uint32_t MINIMUM_MS = 5000, HANDSHAKE_CAP_MS = 30000;
    // Raised to the minimum first, then capped: 2000 gives 5000, 12000 stays 12000 and 60000 gives
    // 30000.
    uint32_t allowed = options.timeoutMs > MINIMUM_MS ? options.timeoutMs : MINIMUM_MS;
    return allowed < HANDSHAKE_CAP_MS ? allowed : HANDSHAKE_CAP_MS;
}

void printEngineReason(const char *reason = nullptr) {
    // Null means the caller has no reason of its own, so the toolkit's is used; an empty reason
    // prints nothing.
    if (reason == nullptr) reason = toolkitFailureReason();
    if (reason[0] != 0) fprintf(stderr, "brenvale-connect: reason: %s\n", shownText(reason).c_str());
}

// The reason below the library's code: the lower interface's error for a
// lookup or a TCP connect, the toolkit's words for the TLS steps.
void printReason(int32_t code, ExitStatus kind) {
    // A reason from the route comes first and ends the search, since the lower interface's number
    // or the toolkit's words would say less about a proxy's refusal.
    const char *route = hostRouteFailureReason();
    if (route[0] != 0) {
        fprintf(stderr, "brenvale-connect: reason: %s\n", shownText(route).c_str());
        return;
    }
    const ConnectSteps &steps = connectSteps();
    int32_t lower = 0;
    // The connect error counts only while TCP is not up; after that the failure lies in the TLS
    // steps and the toolkit's words apply.
    if (kind == EXIT_NAME) lower = steps.lookupError;
    else if (!steps.connected) lower = steps.connectError;
    // When the lower error equals code, the line before has already given its number and meaning,
    // so the search goes on to the toolkit's reason.
    if (lower != 0 && lower != code) {
        fprintf(stderr, "brenvale-connect: reason: %d: %s\n", (int)lower, errorMeaning(lower));
        return;
    }
    printEngineReason();
}

}  // namespace

ExitStatus reportConnectFailure(const ClientOptions &options, int32_t code) {
    ExitStatus kind = connectExitStatus(code);
    fprintf(stderr, "brenvale-connect: %s failed: %d: %s\n", failedStep(options, code, kind).c_str(),
            (int)code, errorMeaning(code));
    printReason(code, kind);
    if (options.verbose) reportPeerCertificate();  // what was presented, when one was
    const ConnectSteps &steps = connectSteps();
    if (kind == EXIT_NAME && steps.lookupError != 0 && hasOnlyIPv6(steps.lookedUp))
        fprintf(stderr, "brenvale-connect: %s has only IPv6 addresses, and IPv6 is not supported\n",
                steps.lookedUp.c_str());
    if (code == ERR_TOOLKIT_BASE + VARNEX_RELAY_NO_ANSWER)
        fprintf(stderr, "brenvale-connect: the gateway did not answer CONNECT within %u ms\n",
                (unsigned)connectAnswerWaitMs(options));
    // A prompt that cannot be shown gives no credentials.
    const char *unshown = unshownPromptReason();
    // A direct connection has no gateway to ask for credentials, so the hint is kept to the
    // gateway modes, and to the case where the prompt could not be shown.
    if (code == ERR_TOOLKIT_BASE + VARNEX_RELAY_NO_CREDENTIALS && unshown != nullptr &&
        options.mode != GatewayMode::Direct)
        fprintf(stderr, "brenvale-connect: if the gateway asked for credentials, %s: give "
                        "--proxy-user and --proxy-password-file\n", unshown);
    return kind;
}

// reason may be null, in which case printEngineReason takes the toolkit's current one; doing is
// the phrase that stands before the connection's name in the message.
void reportTransferFailure(const ClientOptions &options, const char *doing, int32_t code,
                           const char *reason) {
    fprintf(stderr, "brenvale-connect: %s %s failed: %d: %s\n", doing, connectionName(options).c_str(),
            (int)code, errorMeaning(code));
    printEngineReason(reason);
}

// Names the destination first and the gateway after it, as in "example.test:443 through the relay
// gateway gw1.test:8443"; a direct connection has the destination alone.
std::string connectionName(const ClientOptions &options) {
    if (options.mode == GatewayMode::Direct) return destination(options);
    return destination(options) + " through " + tlsPeer(options);
}
