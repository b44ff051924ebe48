// Lower slots 8 and 9: lookups by name and by address.  The library's
// addresses are IPv4; a name with IPv6 addresses is answered with its name
// token (name_tokens.h), which the lower connect races by happy eyeballs.
#pragma once

#include "brenvale.h"

// Slot 8: the resolve map first, then the system resolver.  The entry belongs
// to the calling thread and stays valid until its next lookup; null with a
// Winsock number (11001 not found, 11002 try again, ...) when there is none.
HostEntry *BV_CALL lowerHostByName(const char *name);

// Slot 9: the name of a 4-byte address in network order (a token's own
// name included), or null.  The text
// belongs to the calling thread until its next call.
char *BV_CALL lowerNameOfAddress(const uint8_t *address);
