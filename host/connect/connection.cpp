#include "connection.h"

#include <stdio.h>
#include <string.h>

#include "brenvale_host.h"
#include "connect_steps.h"
#include "failover.h"
#include "client_platform.h"
#include "name_fault.h"
#include "peer_checks.h"
#include "idle_timeout.h"
#include "proxy_credentials.h"
#include "proxy_route.h"
#include "route.h"
#include "relay_destination.h"
#include "varnex.h"
#include "watched_lower.h"

namespace {

// The tries one fetch may take: a gateway or a proxy that wants credentials
// may close the connection that asked for them, and they then go with the next.
constexpr int CONNECT_ATTEMPTS = 2;

// The port in network byte order on any machine: its high byte first in
// memory, with no socket header needed.
uint16_t networkOrder(uint16_t port) {
    const uint8_t bytes[2] = {(uint8_t)(port >> 8), (uint8_t)port};
    uint16_t value = 0;
    memcpy(&value, bytes, sizeof value);
    return value;
}

bool fail(std::string *error, const std::string &why) {
    *error = why;
    return false;
}

bool applyGateway(const ClientOptions &options) {
    switch (options.mode) {
        case GatewayMode::Relay:
            SSLSetGateway(options.relayHost.c_str(), options.gatewayPort, 0);
            return true;
        case GatewayMode::Star:
            SSLSetGateway("*", options.gatewayPort, 0);
            return true;
        case GatewayMode::Direct:
            SSLSetGateway("!", 0, 0);
            return true;
    }
    return false;
}

// The expected certificate name goes last: setting a relay gateway also sets
// it, and only a later null removes the check.
bool applyServerName(const ClientOptions &options, std::string *error) {
    if (options.skipNameCheck) {
        SSLSetCommonName(nullptr);
        return true;
    }
    std::string name = options.serverName;
    if (name.empty()) name = options.mode == GatewayMode::Relay ? options.relayHost : options.host;
    std::string fault = plainDnsNameFault(name);
    if (fault.empty() && SSLSetCommonName(name.c_str()) == 0) return true;
    if (fault.empty()) fault = "it needs a dot and must not be an IPv4 address";
    std::string why = "'";
    why += printable(name);
    return fail(error, why + "' cannot be checked as a certificate name (" + fault +
                           "); give --servername NAME, or --insecure-skip-name-check");
}

// The library's protocol number for --protocol.  Without one, "detect": the
// same as the library's value at load, TLS 1.2 and 1.3, but asked for by name,
// so the client offers what its --help says whatever the load value is.  A
// number without its two low bits asks the toolkit for TLS 1.3 alone; the
// names have no number for it.
int32_t protocolNumber(const std::string &protocol) {
    if (protocol == "tls1.3" || protocol == "TLS1.3") return 0;
    return SSLprotocolstonum(protocol.empty() ? "detect" : protocol.c_str());
}

// Every refusal here is of a command-line value.
bool applySecurity(const ClientOptions &options, std::string *error) {
    if (!options.caFile.empty() || !options.caDirectory.empty()) {
        const char *file = options.caFile.empty() ? nullptr : options.caFile.c_str();
        const char *directory = options.caDirectory.empty() ? nullptr : options.caDirectory.c_str();
        if (SSLSetCAs((uintptr_t)file, (uintptr_t)directory) != 0)
            return fail(error, "the CA certificates could not be loaded from " +
                                   (file ? options.caFile : options.caDirectory));
    }
    if (!options.cipherGroup.empty() &&
        SSLSetCipherSuites(SSLcipherstonum(options.cipherGroup.c_str())) != 0)
        return fail(error, "the cipher-suite group was refused");
    if (SSLSetProtocolVersion(protocolNumber(options.protocol)) != 0)
        return fail(error, "the protocol was refused");
    return applyPeerChecks(options, error);
}

// Every refusal here is of the credentials.
bool applyCredentials(const ClientOptions &options, std::string *error) {
    if (options.proxyPasswordFile.empty()) {
        // A user name alone: the library's prompt asks for the password on
        // the terminal when the gateway wants it.
        if (!options.proxyUser.empty()) SSLSetCredentials(options.proxyUser.c_str(), "");
        return true;
    }
    if (options.proxyUser.empty()) return fail(error, "--proxy-password-file needs --proxy-user");
    SecretLine password;
    std::string warning;
    if (!readPasswordFile(options.proxyPasswordFile, &password, &warning, error)) return false;
    if (!warning.empty()) fprintf(stderr, "brenvale-connect: warning: %s\n", warning.c_str());
    return storeCredentials(options.proxyUser, password, error);
}

int32_t connectOnce(const ClientOptions &options, Connection *connection) {
    uint8_t address[4];
    int32_t looked = destinationAddress(options, connection->tls, address);
    if (looked != 0) return looked;
    SocketAddressIn to{};
    to.family = ADDRESS_FAMILY_INET;
    to.port = networkOrder(options.port);
    memcpy(&to.address, address, 4);

    SocketHandle handle = connection->tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    if (handle == SOCKET_NONE) return SSLGetLastError();
    if (connection->tls.connect(handle, &to, sizeof to) == 0) {
        connection->handle = handle;
        return 0;
    }
    int32_t code = SSLGetLastError();
    connection->tls.close(handle);
    return code;
}

int32_t connectWithCredentials(const ClientOptions &options, Connection *connection) {
    int32_t code = 0;
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        code = connectOnce(options, connection);
        bool proxyAsks = code == ROUTE_PROXY_CREDENTIALS_NEXT;
        if (code != ERR_TOOLKIT_BASE + VARNEX_RELAY_CREDENTIALS_NEXT && !proxyAsks) break;
        if (options.verbose && attempt + 1 < CONNECT_ATTEMPTS)
            fprintf(stderr, "brenvale-connect: the %s wants credentials on a new "
                            "connection: connecting again\n", proxyAsks ? "proxy" : "gateway");
    }
    return code;
}

}  // namespace

bool configureLibrary(const ClientOptions &options, std::string *error, ExitStatus *failure,
                      const SocketInterface *lower, IdleCallback idle) {
    *failure = EXIT_USAGE;
    for (const auto &[name, address] : options.resolve) {
        if (hostResolveAdd(name.c_str(), address.c_str()) != 0) {
            std::string fault = unusableHostFault(address);
            return fail(error, "--resolve " + name + ":" + address +
                                   " is not NAME:ADDRESS with an IPv4 or IPv6 address" +
                                   (fault.empty() ? "" : ": " + fault));
        }
    }
    hostSetConnectTimeout(options.connectTimeoutMs);
    const SocketInterface *routed = nullptr;
    if (!routedLower(options, lower != nullptr ? lower : watchedLowerInterface(), idle, &routed,
                     error, failure))
        return false;
    SSLSetLowerInterface(routed);
    int32_t noError = 0;
    int32_t startOption = receiveReturnsEarly() ? VARNEX_START_READ_RETURNS : 0;
    // Credentials given with --via are for that gateway: they go with the
    // first CONNECT instead of after a 407.
    if (options.mode == GatewayMode::Relay && !options.proxyUser.empty())
        startOption |= VARNEX_START_CREDENTIALS_HELD;
    int32_t started = SSLEnsureStarted(&noError, startOption, options.timeoutMs,
                                       idle != nullptr ? idle : clientIdle);
    if (started != 0) {
        *failure = EXIT_TRANSFER;
        return fail(error, "the library did not start (status " + std::to_string(started) + ")");
    }
    if (!applySecurity(options, error)) return false;
    if (!applyCredentials(options, error)) {
        *failure = EXIT_CREDENTIALS;
        return false;
    }
    applyGateway(options);
    return applyServerName(options, error);
}

// The toolkit says so itself (varnexSupports); one that does not say waits
// for plaintext in every receive.
bool receiveReturnsEarly() {
    return (toolkitSupports() & VARNEX_SUPPORTS_READ_RETURNS) != 0;
}

bool applyPeerChoice(const ClientOptions &choice, std::string *error) {
    applyGateway(choice);
    return applyServerName(choice, error);
}

// Each failover choice in turn (failover.h), the credentials' second
// connection within one; every move is logged.
int32_t openConnection(const ClientOptions &options, Connection *connection, ClientOptions *chosen) {
    SSLGetInterface(&connection->tls);
    // They outlive the call: the steps' record describes the last one.
    static std::vector<ClientOptions> choices;
    choices = failoverChoices(options);
    int32_t code = 0;
    for (size_t k = 0; k < choices.size(); ++k) {
        const ClientOptions &choice = choices[k];
        if (chosen != nullptr) *chosen = choice;
        std::string error;
        if (k > 0) {
            beginConnectSteps(choice);
            if (!applyPeerChoice(choice, &error)) {
                fprintf(stderr, "brenvale-connect: %s\n", error.c_str());
                return code;
            }
        }
        code = connectWithCredentials(choice, connection);
        if (code == 0 || k + 1 == choices.size() || !failoverMovesOn(code, connectSteps().connected))
            return code;
        fprintf(stderr, "brenvale-connect: %s failed before TLS: %d: %s; trying %s next\n",
                choicePeer(choice).c_str(), (int)code, brenvaleErrorText(code),
                choicePeer(choices[k + 1]).c_str());
    }
    return code;
}
