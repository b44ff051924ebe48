// What --config FILE --check prints: the service's own settings, then each
// tunnel on one line, as it would run.
#include "proxy_environment.h"
#include "service_file.h"

#include "option_values.h"

namespace {

// Stderr breaks out to the last return, which also covers a value outside the cases.
std::string logTarget(const ServiceSettings &settings) {
    switch (settings.log) {
        case LogTarget::Syslog: return "syslog";
        case LogTarget::File: return settings.logFile;
        case LogTarget::Stderr: break;
    }
    return "stderr";
}

// The log, workers and drain-timeout are printed for every service, the metrics address and
// pid-file only when set. Each optional part brings its own leading comma, so leaving one out
// needs no other change.
std::string serviceLine(const ServiceSettings &settings) {
    std::string line = "service " + settings.file + ": " + std::to_string(settings.sections.size()) +
                       (settings.sections.size() == 1 ? " tunnel" : " tunnels");
    line += ", log " + logTarget(settings);
    line += ", workers " + (settings.workersAuto ? std::string("auto") : std::to_string(settings.workers));
    line += ", drain-timeout " + std::to_string(settings.drainTimeoutMs) + " ms";
    if (!settings.metricsAddress.empty())
        line += ", metrics http://" + settings.metricsAddress + ":" + std::to_string(settings.metricsPort) +
                "/metrics";
    if (!settings.pidFile.empty()) line += ", pid-file " + settings.pidFile;
    return line + "\n";
}

// Port 0 is shown as the 443 it stands for: 0 gives "443", 8443 gives "8443".
std::string gatewayPort(uint16_t port) { return std::to_string(port == 0 ? 443 : port); }

// The failover choices after the first, as the file gives them.
std::string thenTried(const std::vector<HostPort> &others, bool gateways) {
    // With gateways set, a port of 0 is shown as 443; destinations keep the port they have. An
    // empty list gives empty text, so callers append the result without a test.
    std::string text;
    for (const HostPort &other : others)
        text += ", then " + (gateways ? hostPortText(other.host, other.port == 0 ? 443 : other.port)
                                      : hostPortText(other.host, other.port));
    return text;
}

std::string mode(const ClientOptions &options) {
    switch (options.mode) {
        case GatewayMode::Relay:
            return "via " + hostPortText(options.relayHost, options.gatewayPort == 0 ? 443 : options.gatewayPort) +
                   thenTried(options.otherGateways, true);
        case GatewayMode::Star: return "star-port " + gatewayPort(options.gatewayPort);
        case GatewayMode::Direct: break;
    }
    return "direct";
}

// The settings that change how a connection is made or checked, when given.
std::string details(const ClientOptions &options) {
    std::string text;
    // Skips a key whose value is empty, so text options left unset do not show. A number turned
    // into text is never empty, which is why connect-timeout and max-connections always appear and
    // idle-timeout needs its own test for 0.
    auto add = [&text](const std::string &key, const std::string &value) {
        if (!value.empty()) text += ", " + key + " " + value;
    };
    add("servername", options.serverName);
    if (options.skipNameCheck) text += ", insecure-skip-name-check";
    add("ca-file", options.caFile);
    add("ca-path", options.caDirectory);
    add("cert", options.certificateFile);
    add("key", options.keyFile);
    // Prints the file's name; nothing here opens it.
    add("cert-password-file", options.certificatePasswordFile);
    add("pinned-key", options.pinnedKeys);
    if (options.certificateStatus) text += ", cert-status";
    add("proxy-user", options.proxyUser);
    add("proxy-password-file", options.proxyPasswordFile);
    if (options.proxy.scheme != ProxyScheme::None) add("proxy", proxyUrlText(options.proxy));
    add("proxy-url-password-file", options.proxy.passwordFile);
    add("ciphers", options.cipherGroup);
    add("protocol", options.protocol);
    // One key for each pair: two pairs give two resolve parts.
    for (const auto &pair : options.resolve) add("resolve", pair.first + ":" + pair.second);
    add("connect-timeout", std::to_string(options.connectTimeoutMs));
    if (options.idleTimeoutMs != 0) add("idle-timeout", std::to_string(options.idleTimeoutMs));
    add("max-connections", std::to_string(options.maxConnections));
    return text;
}

}  // namespace

std::string describeService(const ServiceSettings &settings) {
    std::string text = serviceLine(settings);
    for (const ServiceSection &section : settings.sections) {
        const ClientOptions &options = section.options;
        // The mode follows a plain space, while the failover and detail texts begin with their own
        // commas. With L and D for the two endpoints, a direct tunnel "web" reads "[web] L -> D
        // direct, connect-timeout 5000, max-connections 10" when no other detail is set.
        text += "[" + section.name + "] " + hostPortText(options.listenAddress, options.listenPort) +
                " -> " + hostPortText(options.host, options.port) +
                thenTried(options.otherDestinations, false) + " " + mode(options) +
                details(options) + "\n";
    }
    return text;
}
