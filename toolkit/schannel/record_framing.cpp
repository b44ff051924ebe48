/*
 * Steps from header to header by the length each one carries, checking neither record type nor
 * largest size.
 */
#include "record_framing.h"

// Needs all five header bytes present; length bytes 01 2C at offset 0 give 5 + 300 = 305.
static size_t recordEnd(const uint8_t *bytes, size_t at) {
    return at + RECORD_HEADER_BYTES + ((size_t)bytes[at + 3] << 8 | bytes[at + 4]);
}

size_t pendingRecordEnd(const uint8_t *bytes, size_t used) {
    size_t at = 0;
    while (at < used) {
        if (used - at < RECORD_HEADER_BYTES) return at + RECORD_HEADER_BYTES;
        size_t end = recordEnd(bytes, at);
        if (end > used) return end;
        at = end;
    }
    return at;
}

size_t firstRecordLength(const uint8_t *bytes, size_t used) {
    if (used < RECORD_HEADER_BYTES) return 0;
    size_t end = recordEnd(bytes, 0);
    return end <= used ? end : 0;
}
