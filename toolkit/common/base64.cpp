#include "base64.h"

static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void base64Encode(const unsigned char *bytes, size_t length, char *out) {
    size_t used = 0;
    for (size_t i = 0; i < length; i += 3) {
        size_t left = length - i;
        unsigned long group = (unsigned long)bytes[i] << 16;
        if (left > 1) group |= (unsigned long)bytes[i + 1] << 8;
        if (left > 2) group |= bytes[i + 2];
        out[used++] = ALPHABET[(group >> 18) & 63];
        out[used++] = ALPHABET[(group >> 12) & 63];
        out[used++] = left > 1 ? ALPHABET[(group >> 6) & 63] : '=';
        out[used++] = left > 2 ? ALPHABET[group & 63] : '=';
    }
    out[used] = 0;
}
