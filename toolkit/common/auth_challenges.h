// The authentication challenges a gateway offers in its Proxy-Authenticate
// headers (RFC 7235): which schemes, whether Basic is among them, and the
// best Digest challenge this library can answer.
#pragma once

#include <stddef.h>

#include "digest_challenge.h"

// The scheme names listed for the failure reason; longer lists are cut.
constexpr size_t OFFERED_SCHEMES_TEXT_MAX = 128;

struct OfferedSchemes {
    bool basic;                                   // a challenge's scheme is Basic
    char names[OFFERED_SCHEMES_TEXT_MAX + 1];     // each scheme once, ", " between them
    size_t length;
    bool cut;                                     // some names did not fit
    DigestChallenge digest;                       // algorithm DIGEST_NONE: none usable
};

void offeredSchemesClear(OfferedSchemes *offered);

// Adds the challenges of one header value: a comma-separated list of
// "scheme [token68 | name=value, ...]", where quoted strings may hold commas
// and escaped quotes.  Only whole scheme tokens count; a scheme's parameters
// and quoted texts never do.  Scheme names are tokens, so the list holds
// printable ASCII only.  A Digest challenge's parameters are read (quoted
// values unescaped) and the challenge kept when it is usable and better
// than the one kept so far.
void parseChallenges(const char *value, size_t length, OfferedSchemes *offered);
