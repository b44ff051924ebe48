// Credentials for a relay gateway that asks for Basic authentication.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Asks the registered prompt for a user name and a password and writes the
// line "Proxy-Authorization: Basic ...\r\n" into header.  0, 9 when memory
// ran short, or VARNEX_RELAY_CREDENTIALS_REFUSED when the prompt gave none,
// was cancelled or the user name holds a colon.  Every plain copy of the
// credentials is wiped before it returns; the caller wipes the header.
int32_t relayAuthorization(char *header, size_t capacity, size_t *length);

// UTF-16 to UTF-8; false on a broken surrogate pair or when it does not fit.
bool wideToUtf8(const uint16_t *text, char *out, size_t capacity, size_t *length);
