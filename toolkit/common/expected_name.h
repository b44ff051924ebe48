// The expected server name a handshake checks the certificate against: read
// from the library's field when the handshake starts, and the names a
// certificate carries compared with it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "varnex.h"

constexpr size_t EXPECTED_NAME_MAX = 511;

// Copies the field (null: no name) into name, which holds EXPECTED_NAME_MAX
// characters and the terminator, without one trailing dot.  0, or
// VARNEX_UNUSABLE_SERVER_NAME with the failure reason set when a non-empty name is
// not a plain DNS name.  An empty name is kept: it matches no certificate.
int32_t takeExpectedName(const char *field, char *name);

// Whether the name goes into the server name indication: DNS names only,
// never an empty name or an address literal.
bool nameForServerIndication(const char *name);

// One DNS name of the certificate, as its bytes, against the expected name
// through compare: only plain text (no terminator, blank or control
// character the routine would cut at) is compared; a name with a star goes
// through the wildcard rule.
bool certificateNameMatches(const unsigned char *data, size_t length, const char *expected,
                            NameCompareFn compare);
