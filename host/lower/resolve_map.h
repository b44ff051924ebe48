// The host's own map of names to IPv4 addresses, asked before the system
// resolver (like curl's --resolve).
#pragma once

#include <stdint.h>

// Finds name; writes its address in network order.  False when it is not mapped.
bool resolveMapFind(const char *name, uint32_t *networkAddress);

// Finds a name mapped to the address (network order); copies it into name
// (capacity bytes, terminator included).  False when none is.
bool resolveMapReverse(uint32_t networkAddress, char *name, uint32_t capacity);
