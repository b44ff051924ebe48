// Base64 (RFC 4648, with padding), as Basic credentials are sent.
#pragma once

#include <stddef.h>

// The encoded length of length bytes, without a terminator.
inline size_t base64Length(size_t length) { return 4 * ((length + 2) / 3); }

// Writes base64Length(length) characters and a terminating zero into out,
// which must hold that many plus one.
void base64Encode(const unsigned char *bytes, size_t length, char *out);
