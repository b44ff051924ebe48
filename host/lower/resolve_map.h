// The host's own map of names to addresses, IPv4 or IPv6, asked before the
// system resolver (like curl's --resolve).
#pragma once

#include <stdint.h>

// A mapped address: family 4 or 6, and its bytes in network order (4 or 16).
struct MappedAddress {
    uint8_t family;
    uint8_t bytes[16];
};

// Finds name; writes its address.  False when it is not mapped.
bool resolveMapFind(const char *name, MappedAddress *address);

// Finds a name mapped to the IPv4 address (network order); copies it into name
// (capacity bytes, terminator included).  False when none is.
bool resolveMapReverse(uint32_t networkAddress, char *name, uint32_t capacity);
