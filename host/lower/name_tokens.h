// Addresses that stand for names a route reaches by name rather than by
// address: a proxy that is sent the destination's name unresolved, or the
// straight route connecting a name by happy eyeballs over both families.
// A route's host-by-name hands one back for such a name, and its connect
// maps it back to the name.  They lie in 240.0.0.0/4, which nothing routes,
// so they never meet a real peer's address, nor the pseudo addresses 0.0.0.n
// the library gives the host.
#pragma once

#include <stdint.h>

// The token standing for name (network order), the same one for the same name
// (ASCII letter case aside) for the life of the process.  False when name is
// empty or longer than a DNS name, or every token is taken.
bool nameTokenFor(const char *name, uint32_t *networkAddress);

// True when networkAddress (network order) lies in the tokens' range.
bool isNameToken(uint32_t networkAddress);

// Copies the name a token stands for into name (capacity bytes, terminator
// included).  False when the address is no token given out, or the name does
// not fit.
bool nameOfToken(uint32_t networkAddress, char *name, uint32_t capacity);
