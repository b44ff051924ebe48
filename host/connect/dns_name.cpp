/*
 * Checks a name first by character and then by label, and returns the first fault as a phrase, or
 * an empty string for a usable name. Because the character pass runs first, the label pass can
 * quote part of a label without escaping it; the rejected character itself goes through printable.
 */
#include "dns_name.h"

#include <stdio.h>

namespace {

constexpr size_t NAME_MAX_CHARACTERS = 253;
constexpr size_t LABEL_MAX_CHARACTERS = 63;

bool labelCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string labelFault(const std::string &label) {
    if (label.empty()) return "it has an empty label (a dot at the start or two dots in a row)";
    if (label.size() > LABEL_MAX_CHARACTERS)
        return "the label '" + label.substr(0, 16) + "...' has " + std::to_string(label.size()) +
               " characters, at most 63";
    return "";
}

}  // namespace

std::string printable(const std::string &text) {
    std::string shown;
    for (unsigned char c : text) {
        // The backslash is escaped too, as \x5c, so a literal one cannot be mistaken for the start
        // of an escape.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += (char)c;
        } else {
            // Room for a backslash, an x, two hex digits and the terminating null.
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    return shown;
}

std::string plainDnsNameFault(const std::string &name) {
    if (name.empty()) return "it is empty";
    for (size_t at = 0; at < name.size(); ++at) {
        unsigned char c = (unsigned char)name[at];
        if (!labelCharacter(c) && c != '.')
            return "character " + std::to_string(at + 1) + " is '" + printable(name.substr(at, 1)) +
                   "'; only letters, digits, hyphens and dots may appear";
    }
    // The trailing dot does not count towards the length. A lone "." becomes empty here and fails
    // below as an empty label.
    std::string bare = name.back() == '.' ? name.substr(0, name.size() - 1) : name;
    if (bare.size() > NAME_MAX_CHARACTERS)
        return "it has " + std::to_string(bare.size()) + " characters, at most 253";
    size_t start = 0;
    for (;;) {
        size_t dot = bare.find('.', start);
        std::string fault = labelFault(bare.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (!fault.empty()) return fault;
        if (dot == std::string::npos) return "";
        // For "a..b" the second round starts at 2 and finds the dot there, so the label is empty
        // and refused.
        start = dot + 1;
    }
}
