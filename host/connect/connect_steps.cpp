#include "connect_steps.h"

#include <stdio.h>
#include <string.h>

#include "socket_headers.h"
#include "monotonic_clock.h"
#include "watched_lower.h"

namespace {

ConnectSteps steps;
// Borrowed, not copied: the options given to beginConnectSteps must stay alive for as long as
// notes may follow, since each note reads them again through this pointer.
const ClientOptions *described = nullptr;
int64_t connectStartedMs = 0;

bool telling() { return described != nullptr && described->verbose; }

std::string dottedOf(const void *networkAddress) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, networkAddress, text, sizeof text);
    return text;
}

// The straight route answers a name with IPv6 addresses with an address of
// 240.0.0.0/4 that stands for it (the host layer's name tokens), and races
// the name's addresses when it connects.
bool standsForName(const void *networkAddress) { return (*(const uint8_t *)networkAddress & 0xF0) == 0xF0; }

std::string addressOrRace(const void *networkAddress) {
    std::string dotted = dottedOf(networkAddress);
    return standsForName(networkAddress) ? dotted + ", standing for its IPv6 and IPv4 addresses" : dotted;
}

// Reads described without a null check, so call it only once telling() has returned true. The
// comparison ignores case, as DNS names do.
bool givenByResolve(const char *name) {
    for (const auto &[mapped, address] : described->resolve)
        if (strcasecmp(mapped.c_str(), name) == 0) return true;
    return false;
}

std::string portText(uint16_t port) { return std::to_string(port != 0 ? port : 443); }

// The TLS steps that follow the TCP connection, for -v.
std::string tlsSteps(const ClientOptions &options) {
    switch (options.mode) {
        case GatewayMode::Relay:
            return "TLS handshake with " + options.relayHost + ", then asking it for " +
                   options.host + ":" + std::to_string(options.port);
        case GatewayMode::Star:
            return "TLS handshake with the gateway, then asking it for " + options.host + ":" +
                   std::to_string(options.port);
        case GatewayMode::Direct:
            break;
    }
    return "TLS handshake with " + options.host;
}

}  // namespace

void beginConnectSteps(const ClientOptions &options) {
    steps = ConnectSteps{};
    described = &options;
}

void noteLookup(const char *name, const HostEntry *entry, int32_t error) {
    steps.lookedUp = name != nullptr ? name : "";
    bool found = entry != nullptr && entry->addressList != nullptr && entry->addressList[0] != nullptr;
    // A lookup without an address must not be stored as 0, which means success: when error is 0
    // but the address list is empty, 11001 (host not found) takes its place.
    steps.lookupError = found ? 0 : (error != 0 ? error : 11001);
    if (!telling()) return;
    if (found)
        fprintf(stderr, "brenvale-connect: looking up %s: %s%s\n", steps.lookedUp.c_str(),
                addressOrRace(entry->addressList[0]).c_str(), givenByResolve(name) ? " (--resolve)" : "");
    else
        fprintf(stderr, "brenvale-connect: looking up %s: no address\n", steps.lookedUp.c_str());
}

void noteConnectStart(const SocketAddressIn *address) {
    std::string port = std::to_string(ntohs(address->port));
    steps.peer = standsForName(&address->address)
                     ? steps.lookedUp + ":" + port + " (IPv6 and IPv4 raced)"
                     : dottedOf(&address->address) + ":" + port;
    steps.connectError = 0;
    // A retry for credentials connects again under the same record, so true from the first connect
    // must not survive: the failover decision and the failure report both read this flag.
    steps.connected = false;
    connectStartedMs = monotonicMilliseconds();
    if (!telling()) return;
    // A raced name already says what it is; its role would say it again.
    std::string role = peerRole(*described);
    // For a direct connection to example.test:443 that is raced, the role is "example.test:443",
    // which peer already begins with, so the parentheses are left out. A gateway or proxy role
    // differs and is printed.
    if (standsForName(&address->address) && role == steps.lookedUp + ":" + port)
        fprintf(stderr, "brenvale-connect: connecting to %s\n", steps.peer.c_str());
    else
        fprintf(stderr, "brenvale-connect: connecting to %s (%s)\n", steps.peer.c_str(), role.c_str());
}

void noteConnectEnd(int32_t error) {
    steps.connectError = error;
    steps.connected = error == 0;
    if (!telling() || !steps.connected) return;
    double seconds = (double)(monotonicMilliseconds() - connectStartedMs) / 1000.0;
    fprintf(stderr, "brenvale-connect: connected in %.3f s; %s\n", seconds,
            tlsSteps(*described).c_str());
}

const ConnectSteps &connectSteps() { return steps; }

std::string peerRole(const ClientOptions &options) {
    // The proxy is tested before the mode because the TCP connection goes to it whichever gateway
    // mode is set.
    if (options.proxy.scheme != ProxyScheme::None) return "the proxy, from " + options.proxy.from;
    std::string from = options.modeFrom == "--via" || options.modeFrom.empty()
                           ? ""
                           : ", from " + options.modeFrom;
    switch (options.mode) {
        case GatewayMode::Relay:
            return "the relay gateway " + options.relayHost + ":" + portText(options.gatewayPort) +
                   from;
        case GatewayMode::Star:
            return "the gateway on " + options.host + ", port " + portText(options.gatewayPort);
        case GatewayMode::Direct:
            break;
    }
    return options.host + ":" + std::to_string(options.port);
}
