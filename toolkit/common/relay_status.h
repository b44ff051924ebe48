// The status values the relay dialogue and the shared checks return besides
// the toolkit contract's own.  Each toolkit's public header gives them under
// its own names with these numbers (and checks that they agree), so a host
// sees the same status whichever toolkit it runs on.
#pragma once

#include "brenvale_toolkit.h"

constexpr int32_t RELAY_REFUSED_ARGUMENT = 3;      // destination unusable; nothing sent
constexpr int32_t RELAY_REFUSED = 61;              // another status than 2xx or 407, or no scheme we answer
constexpr int32_t RELAY_CREDENTIALS_NEXT = 62;     // wants credentials and closed: connect again
constexpr int32_t RELAY_NO_CREDENTIALS = 63;       // wants credentials and none were given
constexpr int32_t RELAY_BAD_ANSWER = 64;           // not HTTP, header too large, or ended early
constexpr int32_t RELAY_PROTOCOL_ERROR = 65;       // the channel met a TLS error
constexpr int32_t RELAY_CREDENTIALS_REFUSED = 69;  // credentials were sent and refused
constexpr int32_t RELAY_NO_ANSWER = 71;            // the wait for the answer to CONNECT ran out

// The largest gateway answer header read, in bytes.
constexpr size_t RELAY_HEADER_LIMIT = 16384;
