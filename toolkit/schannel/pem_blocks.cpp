/*
 * Walks a bounded text from each BEGIN line to the next END line and hands the block to the
 * callback in place, neither copied nor decoded.
 */
#include "pem_blocks.h"

#include <string.h>

static const char BEGIN[] = "-----BEGIN CERTIFICATE-----";
static const char END[] = "-----END CERTIFICATE-----";

static const char *find(const char *from, const char *limit, const char *needle) {
    size_t needleLength = strlen(needle);
    // The remaining length is tested before memcmp, so nothing past limit is read and the text
    // needs no terminating null.
    for (const char *at = from; (size_t)(limit - at) >= needleLength; at++)
        if (memcmp(at, needle, needleLength) == 0) return at;
    return nullptr;
}

size_t forEachCertificateBlock(const char *text, size_t length, PemBlockFound found, void *state) {
    const char *limit = text + length;
    size_t count = 0;
    const char *at = text;
    for (;;) {
        const char *begin = find(at, limit, BEGIN);
        if (begin == nullptr) return count;
        const char *end = find(begin + sizeof BEGIN - 1, limit, END);
        if (end == nullptr) return count;
        // A second BEGIN before the END: the first block is broken, start again there.
        const char *again = find(begin + sizeof BEGIN - 1, end, BEGIN);
        if (again != nullptr) {
            // With BEGIN, BEGIN, END only the second block is reported, and at still moves
            // forward, so the loop ends.
            at = again;
            continue;
        }
        end += sizeof END - 1;
        found(begin, (size_t)(end - begin), state);
        count++;
        at = end;
    }
}
