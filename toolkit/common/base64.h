// Base64 (RFC 4648, with padding), as Basic credentials are sent and as
// public-key pins are written.
#pragma once

#include <stddef.h>

// The encoded length of length bytes, without a terminator.
inline size_t base64Length(size_t length) { return 4 * ((length + 2) / 3); }

// Writes base64Length(length) characters and a terminating zero into out,
// which must hold that many plus one.
void base64Encode(const unsigned char *bytes, size_t length, char *out);

// Decodes length characters of padded base64 into out (room for size
// bytes) and sets *decoded.  False for anything else: a length that is not
// a multiple of 4, a character outside the alphabet (white space included),
// '=' anywhere but in the last two places, or more bytes than out holds.
bool base64Decode(const char *text, size_t length, unsigned char *out, size_t size, size_t *decoded);
