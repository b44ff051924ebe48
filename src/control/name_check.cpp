// The server-name comparison the toolkit is given: exact, but for the ASCII
// letters' case and the blanks around the name.  No wildcards.
#include "control/name_check.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The name: the run after leading blanks, up to a terminator or blank.
const char *nameStart(const char *text, uint32_t *length) {
    while (isBlank(*text)) ++text;
    uint32_t n = 0;
    while (text[n] != 0 && !isBlank(text[n])) ++n;
    *length = n;
    return text;
}

uint8_t folded(char c) {
    uint8_t byte = (uint8_t)c;
    return byte >= 'A' && byte <= 'Z' ? (uint8_t)(byte + 32) : byte;
}

}  // namespace

int32_t BV_CALL nameCompare(const char *first, const char *second) {
    uint32_t firstLength = 0;
    uint32_t secondLength = 0;
    const char *a = nameStart(first, &firstLength);
    const char *b = nameStart(second, &secondLength);
    if (firstLength != secondLength) return TK_NAME_MISMATCH;
    for (uint32_t k = 0; k < firstLength; ++k)
        if (folded(a[k]) != folded(b[k])) return TK_NAME_MISMATCH;
    return TK_OK;
}
