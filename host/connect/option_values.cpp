#include "option_values.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "client_options.h"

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
    bool bracketed = !text.empty() && text[0] == '[';
    if (bracketed || std::count(text.begin(), text.end(), ':') > 1) {
        *host = bracketed && text.find(']') != std::string::npos ? text.substr(0, text.find(']') + 1)
                                                                : text;
        *port = 0;
        return true;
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

bool oneOf(const std::string &text, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (text == name) return true;
    return false;
}

// A colon cannot be part of a name, and brackets only enclose IPv6 addresses.
std::string unusableHostFault(const std::string &host) {
    if (host.find(':') != std::string::npos || (!host.empty() && host[0] == '['))
        return "IPv6 is not supported (give a name or a dotted IPv4 address)";
    return "";
}
