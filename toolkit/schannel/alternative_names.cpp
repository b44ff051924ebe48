// A DER walk of exactly what the check needs: SEQUENCE OF GeneralName, where
// a dNSName is the context tag [2] (0x82) over IA5String bytes.  Other
// choices are skipped by their length.
#include "alternative_names.h"

constexpr uint8_t DER_SEQUENCE = 0x30;
constexpr uint8_t DER_DNS_NAME = 0x82;

// One tag and length at *at; false when they do not fit in the bytes left.
static bool readHeader(const uint8_t *der, size_t end, size_t *at, uint8_t *tag,
                       size_t *contentLength) {
    if (end - *at < 2) return false;
    *tag = der[(*at)++];
    size_t first = der[(*at)++];
    size_t value = first;
    if (first & 0x80) {
        size_t count = first & 0x7f;
        // Lengths above 2^32 are no certificate's.
        if (count == 0 || count > 4 || end - *at < count) return false;
        value = 0;
        for (size_t i = 0; i < count; i++) value = value << 8 | der[(*at)++];
    }
    if (value > end - *at) return false;
    *contentLength = value;
    return true;
}

bool forEachDnsName(const uint8_t *der, size_t length, DnsNameFound found, void *state) {
    size_t at = 0;
    uint8_t tag = 0;
    size_t sequenceLength = 0;
    if (!readHeader(der, length, &at, &tag, &sequenceLength) || tag != DER_SEQUENCE) return false;
    size_t end = at + sequenceLength;
    while (at < end) {
        size_t contentLength = 0;
        if (!readHeader(der, end, &at, &tag, &contentLength)) return false;
        if (tag == DER_DNS_NAME && found(der + at, contentLength, state)) return true;
        at += contentLength;
    }
    return true;
}
