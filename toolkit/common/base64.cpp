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

// The six bits a character stands for, or -1 outside the alphabet.
static int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool base64Decode(const char *text, size_t length, unsigned char *out, size_t size, size_t *decoded) {
    if (length % 4 != 0) return false;
    size_t padding = 0;
    if (length > 0 && text[length - 1] == '=') padding = text[length - 2] == '=' ? 2 : 1;
    size_t bytes = length / 4 * 3 - padding;
    if (bytes > size) return false;
    size_t used = 0;
    for (size_t i = 0; i < length; i += 4) {
        unsigned long group = 0;
        for (size_t j = 0; j < 4; j++) {
            bool padded = i + j >= length - padding;
            int bits = padded ? 0 : sextet(text[i + j]);
            if (bits < 0) return false;
            group = group << 6 | (unsigned long)bits;
        }
        for (int shift = 16; shift >= 0 && used < bytes; shift -= 8)
            out[used++] = (unsigned char)(group >> shift);
    }
    *decoded = bytes;
    return true;
}
