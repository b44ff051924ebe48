#include "option_values.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "client_options.h"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace {

// Up to nine decimal digits, so every value fits 32 bits.
bool parseDigits(const std::string &text, uint32_t *value) {
    if (text.empty() || text.size() > 9 || strspn(text.c_str(), "0123456789") != text.size())
        return false;
    *value = (uint32_t)strtoul(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

bool parsePortNumber(const std::string &text, uint16_t *port) {
    if (text.empty() || text.size() > 5 || strspn(text.c_str(), "0123456789") != text.size())
        return false;
    long value = strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    *port = (uint16_t)value;
    return true;
}

bool parseMilliseconds(const std::string &text, uint32_t *value) { return parseDigits(text, value); }

bool parseCount(const std::string &text, uint32_t *value) {
    uint32_t count = 0;
    if (!parseDigits(text, &count) || count == 0) return false;
    *value = count;
    return true;
}

bool splitHostPort(const std::string &text, std::string *host, uint16_t *port, bool portRequired) {
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close == 1) return false;
        *host = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        *port = 0;
        // Brackets round anything else: unusableHostFault tells what it is.
        if (host->find(':') == std::string::npos || !unusableHostFault(*host).empty())
            *host = text.substr(0, close + 1);
        if (rest.empty()) return !portRequired;
        return rest[0] == ':' && parsePortNumber(rest.substr(1), port);
    }
    // A bare IPv6 address: a port after it would be one more group.
    if (std::count(text.begin(), text.end(), ':') > 1) {
        *host = text;
        *port = 0;
        return !portRequired;
    }
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        if (portRequired || text.empty()) return false;
        *host = text;
        *port = 0;
        return true;
    }
    *host = text.substr(0, colon);
    return !host->empty() && parsePortNumber(text.substr(colon + 1), port);
}

std::string hostPortText(const std::string &host, uint16_t port) {
    bool six = host.find(':') != std::string::npos;
    return (six ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool splitHostPortList(const std::string &text, bool portRequired, std::vector<HostPort> *list) {
    list->clear();
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t first = item.find_first_not_of(" \t"), last = item.find_last_not_of(" \t");
        item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
        HostPort entry;
        if (item.empty() || !splitHostPort(item, &entry.host, &entry.port, portRequired)) return false;
        list->push_back(entry);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool oneOf(const std::string &text, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (text == name) return true;
    return false;
}

// A colon cannot be part of a name, nor a bracket: text with either is an
// IPv6 address, bare, or it is nothing that can be connected to.
std::string unusableHostFault(const std::string &host) {
    if (host.find_first_of(":[]") == std::string::npos) return "";
    in6_addr parsed{};
    if (inet_pton(AF_INET6, host.c_str(), &parsed) == 1) return "";
    return "is neither a host name nor an IPv6 address (an IPv6 address with a port is "
           "written [ADDRESS]:PORT)";
}
