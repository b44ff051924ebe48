#include "name_fault.h"

#include <stdio.h>

#include "dns_name.h"

namespace {

// The toolkits' rule decides; what follows only finds the part to name.  A
// character is allowed when it makes a name alone, and a label when it is a
// name alone: no second list of characters or limits here.
bool allowedCharacter(char c) {
    const char alone[2] = {c, 0};
    return c == '.' || isPlainDnsName(alone);
}

std::string characterFault(const std::string &name) {
    for (size_t at = 0; at < name.size(); ++at)
        if (!allowedCharacter(name[at]))
            return "character " + std::to_string(at + 1) + " is '" + printable(name.substr(at, 1)) +
                   "'; only letters, digits, hyphens, underscores and dots may appear";
    return "";
}

std::string labelFault(const std::string &name) {
    std::string bare = name.back() == '.' ? name.substr(0, name.size() - 1) : name;
    for (size_t start = 0;;) {
        size_t dot = bare.find('.', start);
        std::string label = bare.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty()) return "it has an empty label (a dot at the start or two dots in a row)";
        if (!isPlainDnsName(label.c_str()))
            return "the label '" + label.substr(0, 16) + "...' has " + std::to_string(label.size()) +
                   " characters, more than a label may have";
        if (dot == std::string::npos) return "";
        start = dot + 1;
    }
}

}  // namespace

std::string printable(const std::string &text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += (char)c;
        } else {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    return shown;
}

std::string plainDnsNameFault(const std::string &name) {
    if (isPlainDnsName(name.c_str())) return "";
    if (name.empty()) return "it is empty";
    std::string fault = characterFault(name);
    if (fault.empty()) fault = labelFault(name);
    if (fault.empty())
        fault = "it has " + std::to_string(name.size() - (name.back() == '.')) +
                " characters, more than a name may have";
    return fault;
}
