// The command line of brenvale-connect.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

enum class GatewayMode { Direct, Relay, Star };

// An ordinary proxy the TLS peer is reached through (--proxy URL, or the
// environment's): TLS runs end to end through its tunnel.
enum class ProxyScheme { None, Http, Socks5, Socks5Named };
struct ProxyRoute {
    ProxyScheme scheme = ProxyScheme::None;
    std::string from;          // "--proxy", "https_proxy", "all_proxy", ...
    std::string host;
    uint16_t port = 0;
    std::string user;          // from the URL
    std::string password;      // from the URL (the environment's only)
    std::string passwordFile;  // --proxy-url-password-file
};

struct HostPort {
    std::string host;
    uint16_t port = 0;
};

struct ClientOptions {
    std::string host;
    uint16_t port = 0;

    GatewayMode mode = GatewayMode::Direct;
    bool modeGiven = false;    // --direct, --via or --star-port on the command line
    std::string modeFrom;      // why this mode: "--via", "https_proxy", "no_proxy names HOST"
    std::string relayHost;     // --via
    uint16_t gatewayPort = 0;  // --via's port or --star-port; 0 means the library's 443
    // Failover (failover.h): the gateways after the first of --via GW1,GW2,
    // and the destinations after the first of the service file's connect =
    // H1:P1, H2:P2, each tried when the TCP connect to the one before fails.
    std::vector<HostPort> otherGateways;
    std::vector<HostPort> otherDestinations;

    std::string caFile;
    std::string caDirectory;
    std::string serverName;        // empty: the library's default for the mode
    bool skipNameCheck = false;    // --insecure-skip-name-check
    std::string cipherGroup;       // empty: the toolkit's default
    std::string protocol;          // empty: the library's default
    uint32_t timeoutMs = 0;        // 0: the library's minimum
    uint32_t connectTimeoutMs = 30000;  // the TCP connect's bound
    uint32_t idleTimeoutMs = 0;    // 0: an idle connection is kept
    std::string proxyUser;
    std::string proxyPasswordFile;
    std::vector<std::pair<std::string, std::string>> resolve;
    ProxyRoute proxy;

    // What the TLS peer is asked for beyond its chain and name (peer_checks.h).
    std::string certificateFile;    // --cert FILE
    std::string certificateStore;   // --cert CurrentUser\MY\THUMBPRINT: the thumbprint
    std::string keyFile;            // --key FILE
    std::string certificatePasswordFile;  // --cert-password-file FILE
    std::string pinnedKeys;         // --pinned-key sha256//...[;sha256//...]
    bool certificateStatus = false; // --cert-status: a stapled revocation status is required

    // --listen: forward plain TCP connections accepted here (forwarder.h).
    bool listen = false;
    std::string listenAddress = "127.0.0.1";
    uint16_t listenPort = 0;
    uint32_t maxConnections = 1000;

    // A service instead of one connection (host/service).
    std::string configFile;         // --config FILE
    bool checkOnly = false;         // --check
    std::string importStunnelFile;  // --import-stunnel FILE
    std::string installService;     // --install-service NAME (with --config)
    std::string uninstallService;   // --uninstall-service NAME

    bool closeOnEof = false;
    bool allowMissingCloseAlert = false;  // a TCP end without the close alert exits 0
    bool verbose = false;
    bool progress = true;
};

enum class ParseOutcome { Run, Help, Version, Invalid };

// Parses argv; on Invalid, error holds a one-line reason.
ParseOutcome parseClientOptions(int argc, char **argv, ClientOptions *options, std::string *error);

// The text of --help.
const char *clientUsage();

// A port number, 1 to 65535, in decimal digits.
bool parsePortNumber(const std::string &text, uint16_t *port);

// Why a host cannot be connected to, or empty: text with a colon or a
// bracket that is no bare IPv6 address.
std::string unusableHostFault(const std::string &host);
