/*
 * Takes the expected server name in one checked form and later compares certificate names with it.
 * takeExpectedName fills the name that the other two functions read as terminated text, where an
 * empty string means no name. The comparison itself is left to the caller's compare routine or the
 * wildcard rule.
 */
#include "expected_name.h"

#include <string.h>

#include "dns_name.h"
#include "failure_reason.h"

int32_t takeExpectedName(const char *field, char *name) {
    // A name that would be cut is far longer than any DNS name and is refused below.
    size_t length = field == nullptr ? 0 : strnlen(field, EXPECTED_NAME_MAX);
    if (length > 0) memcpy(name, field, length);
    name[length] = 0;
    if (name[0] == 0) return TK_OK;
    if (!isPlainDnsName(name)) {
        failureReasonSet("the expected server name is not a plain DNS name (letters, digits, "
                         "hyphens and dots)");
        return VARNEX_UNUSABLE_SERVER_NAME;
    }
    // "host.example." names the same host as "host.example".
    if (name[length - 1] == '.') name[length - 1] = 0;
    return TK_OK;
}

bool nameForServerIndication(const char *name) { return name[0] != 0 && !isAddressLiteral(name); }

bool certificateNameMatches(const unsigned char *data, size_t length, const char *expected,
                            NameCompareFn compare) {
    // The limit leaves room for the terminator: 511 bytes fill indexes 0 to 510 and the zero goes
    // to 511.
    if (length == 0 || length > EXPECTED_NAME_MAX) return false;
    char name[EXPECTED_NAME_MAX + 1];
    for (size_t i = 0; i < length; i++) {
        if (data[i] <= 0x20 || data[i] == 0x7f) return false;
        name[i] = (char)data[i];
    }
    name[length] = 0;
    if (memchr(name, '*', length) != nullptr) return wildcardNameMatches(name, expected, compare);
    return compare(name, expected) == 0;
}
