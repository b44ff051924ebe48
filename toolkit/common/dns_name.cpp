// The plain DNS name an expected server name must be.  The library's name
// routine stops at the first blank while the server name indication carries
// the whole text, so a name with a blank, a control character or anything
// else outside a DNS name would be checked only in part: such a name is
// refused before the handshake sends a byte.
//
// Underscores are accepted in labels: they are not host-name characters, but
// private authorities issue certificates for such internal names, and an
// underscore neither ends the routine's comparison nor changes what the
// server name indication carries.
#include "dns_name.h"

#include <string.h>

constexpr size_t DNS_NAME_MAX = 253;
constexpr size_t DNS_LABEL_MAX = 63;

static bool isLabelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

bool isPlainDnsName(const char *name) {
    size_t length = strlen(name);
    if (length > 0 && name[length - 1] == '.') length--;
    if (length == 0 || length > DNS_NAME_MAX) return false;
    size_t label = 0;
    for (size_t i = 0; i < length; i++) {
        if (name[i] == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (!isLabelCharacter(name[i]) || ++label > DNS_LABEL_MAX) {
            return false;
        }
    }
    return label > 0;
}

bool isAddressLiteral(const char *name) {
    bool digitsAndDots = true;
    for (const char *c = name; *c != 0; c++) {
        if (*c == ':') return true;  // IPv6
        if (!((*c >= '0' && *c <= '9') || *c == '.')) digitsAndDots = false;
    }
    return digitsAndDots;
}
