#include "service_keys.h"

#include <ctype.h>

#ifdef _WIN32
#include <ws2tcpip.h>  // inet_pton
#else
#include <arpa/inet.h>
#endif

#include "client_options.h"
#include "option_values.h"

namespace {

// More processes than this per tunnel is a slip of the keyboard, not a plan.
constexpr uint32_t MOST_WORKERS = 1024;

bool refuse(std::string *why, const std::string &text) {
    *why = text;
    return false;
}

bool logKey(ServiceSettings *settings, const std::string &value, std::string *why) {
    settings->logFile.clear();
    if (value == "stderr") {
        settings->log = LogTarget::Stderr;
    } else if (value == "syslog") {
        settings->log = LogTarget::Syslog;
    } else if (absolutePath(value)) {
        settings->log = LogTarget::File;
        settings->logFile = value;
    } else {
        return refuse(why, "log wants stderr, syslog or an absolute FILE, not '" + value + "'");
    }
    return true;
}

bool dottedIpv4(const std::string &text) {
    in_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool metricsKey(ServiceSettings *settings, const std::string &value, std::string *why) {
    std::string address;
    uint16_t port = 0;
    if (!splitHostPort(value, &address, &port, true) || !dottedIpv4(address))
        return refuse(why, "metrics wants a dotted IPv4 ADDRESS:PORT, not '" + value + "'");
    settings->metricsAddress = address;
    settings->metricsPort = port;
    return true;
}

bool yesOrNo(const std::string &key, const std::string &value, bool *flag, std::string *why) {
    if (value != "yes" && value != "no") return refuse(why, key + " takes yes or no, not '" + value + "'");
    *flag = value == "yes";
    return true;
}

bool workersKey(ServiceSettings *settings, const std::string &value, std::string *why) {
    settings->workersAuto = value == "auto";
    settings->workers = 1;
    if (settings->workersAuto) return true;
    if (!parseCount(value, &settings->workers) || settings->workers > MOST_WORKERS)
        return refuse(why, "workers wants auto or a number from 1 to " + std::to_string(MOST_WORKERS) +
                               ", not '" + value + "'");
    return true;
}

// 0 is allowed: stop without waiting for open connections.
bool drainTimeoutKey(ServiceSettings *settings, const std::string &value, std::string *why) {
    if (!parseMilliseconds(value, &settings->drainTimeoutMs))
        return refuse(why, "drain-timeout wants milliseconds, not '" + value + "'");
    return true;
}

bool pidFileKey(ServiceSettings *settings, const std::string &value, std::string *why) {
    if (!absolutePath(value)) return refuse(why, "pid-file wants an absolute path, not '" + value + "'");
    settings->pidFile = value;
    return true;
}

}  // namespace

// On Windows also a drive's path (C:\ or C:/) and a share's (\\server\...).
bool absolutePath(const std::string &path) {
#ifdef _WIN32
    if (path.size() >= 3 && isalpha((unsigned char)path[0]) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return true;
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return true;
#endif
    return !path.empty() && path[0] == '/';
}

bool isServiceKey(const std::string &key) {
    return oneOf(key, {"log", "metrics", "metrics-allow-remote", "workers", "drain-timeout", "pid-file"});
}

bool applyServiceKey(ServiceSettings *settings, const std::string &key, const std::string &value,
                     std::string *why) {
    if (key == "log") return logKey(settings, value, why);
    if (key == "metrics") return metricsKey(settings, value, why);
    if (key == "metrics-allow-remote") return yesOrNo(key, value, &settings->metricsAllowRemote, why);
    if (key == "workers") return workersKey(settings, value, why);
    if (key == "drain-timeout") return drainTimeoutKey(settings, value, why);
    if (key == "pid-file") return pidFileKey(settings, value, why);
    return refuse(why, "unknown key '" + key + "'");
}

std::string metricsAddressFault(const ServiceSettings &settings) {
    if (settings.metricsAddress.empty() || settings.metricsAllowRemote) return "";
    if (settings.metricsAddress.compare(0, 4, "127.") == 0) return "";
    return "metrics on " + settings.metricsAddress +
           " would serve beyond this machine: use a 127.x.x.x address or add metrics-allow-remote = yes";
}
