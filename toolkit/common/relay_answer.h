// The relay gateway's answer to CONNECT: where its header ends and what it says.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "auth_challenges.h"

struct RelayAnswer {
    int32_t statusCode;     // the three digits of the status line
    int32_t minorVersion;   // HTTP/1.x
    bool connectionClose;   // Connection or Proxy-Connection: close
    bool keepAlive;         // Connection or Proxy-Connection: keep-alive
    OfferedSchemes schemes; // the challenges of every Proxy-Authenticate header
    bool chunked;           // Transfer-Encoding: chunked
    int64_t contentLength;  // -1 when not given
};

// Bytes up to and including the blank line that ends the header, or 0 while
// the header is not complete.  Lines end with LF, optionally after CR.
size_t relayHeaderEnd(const uint8_t *data, size_t length);

// Parses a complete header of headerLength bytes; true when it is a valid
// HTTP/1.x answer.  The reason phrase is not looked at.
bool parseRelayAnswer(const uint8_t *data, size_t headerLength, RelayAnswer *answer);

// The gateway keeps the connection open after this answer and its body can
// be skipped: HTTP/1.1 (or keep-alive), no close, a known, small body.
bool relayKeepsConnection(const RelayAnswer *answer);
