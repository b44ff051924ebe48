/*
 * Builds the ordered list of peers a connection may try and decides whether a failure allows a
 * move to the next one. Each choice is a full copy of the options with just the gateway or the
 * destination replaced, so the connecting code can treat it like ordinary options. The same list
 * serves to check beforehand that the peers of a forwarder would all be checked under one
 * certificate name.
 */
#include "failover.h"

#include "brenvale.h"
#include "option_values.h"

namespace {

constexpr int32_t WSA_E_ADDRNOTAVAIL_CODE = 10049;  // e.g. IPv6 where this machine has none
constexpr int32_t WSA_E_HOSTDOWN_CODE = 10064;
constexpr int32_t WSA_E_HOSTUNREACH_CODE = 10065;
constexpr int32_t WSA_HOST_NOT_FOUND_CODE = 11001;
constexpr int32_t WSA_NO_DATA_CODE = 11004;

// The certificate name a choice's handshake checks.
std::string expectedName(const ClientOptions &choice) {
    // With the check skipped every choice yields the same empty name, so failoverNameFault finds
    // no difference between them.
    if (choice.skipNameCheck) return "";
    if (!choice.serverName.empty()) return choice.serverName;
    return choice.mode == GatewayMode::Relay ? choice.relayHost : choice.host;
}

}  // namespace

std::vector<ClientOptions> failoverChoices(const ClientOptions &options) {
    std::vector<ClientOptions> choices{options};
    if (options.mode == GatewayMode::Relay) {
        // Through a relay the alternatives are gateways and the destination stays the same;
        // otherDestinations is not consulted in this mode.
        for (const HostPort &gateway : options.otherGateways) {
            choices.push_back(options);
            choices.back().relayHost = gateway.host;
            choices.back().gatewayPort = gateway.port;
        }
        return choices;
    }
    for (const HostPort &destination : options.otherDestinations) {
        choices.push_back(options);
        choices.back().host = destination.host;
        choices.back().port = destination.port;
    }
    return choices;
}

bool failoverMovesOn(int32_t code, bool tcpConnected) {
    // Tested before the code, because a code that would otherwise move on can also come from a
    // connection that was already up.
    if (tcpConnected) return false;  // a peer that closed during the handshake, too
    switch (code) {
        case ERR_GATEWAY_LOOKUP:
        case ERR_CONNECTION_FAILED:
        case ERR_NETWORK_UNREACHABLE:
        case ERR_CONNECT_TIMED_OUT:
        case WSA_E_ADDRNOTAVAIL_CODE:
        case WSA_E_HOSTDOWN_CODE:
        case WSA_E_HOSTUNREACH_CODE:
            return true;
        default:
            // Covers the four lookup errors 11001 to 11004; 11005 or a toolkit code stops the
            // failover.
            return code >= WSA_HOST_NOT_FOUND_CODE && code <= WSA_NO_DATA_CODE;
    }
}

std::string choicePeer(const ClientOptions &choice) {
    if (choice.mode == GatewayMode::Relay)
        return hostPortText(choice.relayHost, choice.gatewayPort != 0 ? choice.gatewayPort : 443);
    return hostPortText(choice.host, choice.mode == GatewayMode::Star ? choice.gatewayPort : choice.port);
}

// Without a serverName, relays gw1.test and gw2.test expect different names and give a message;
// with one set, every choice expects that name and the result is empty. The first choice is
// compared with itself, so a single peer has no fault.
std::string failoverNameFault(const ClientOptions &options) {
    std::vector<ClientOptions> choices = failoverChoices(options);
    for (const ClientOptions &choice : choices)
        if (expectedName(choice) != expectedName(choices[0]))
            return choicePeer(choice) + " would be checked as " + expectedName(choice) + " and " +
                   choicePeer(choices[0]) + " as " + expectedName(choices[0]) +
                   ", but the forwarder's connections share one certificate name: give "
                   "servername (--servername) NAME, the name all their certificates carry";
    return "";
}
