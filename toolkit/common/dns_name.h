// What a server name may look like: the expected name a handshake checks
// against, and the wildcard names a certificate may carry.
#pragma once

#include "brenvale_toolkit.h"

// Labels of letters, digits, hyphens and underscores, 1 to 63 characters
// each, at most 253 characters in all; one trailing dot allowed.
bool isPlainDnsName(const char *name);

// Digits and dots only, or any colon: an IPv4 or IPv6 literal.
bool isAddressLiteral(const char *name);

// A certificate name "*.rest" against an expected name: the star is the whole
// left-most label and stands for exactly one non-empty label; rest holds at
// least two labels and no other star, and is compared with the rest of the
// expected name through compare.  Never against an address.  False for any
// other name with a star in it.
bool wildcardNameMatches(const char *certificateName, const char *expected, NameCompareFn compare);
