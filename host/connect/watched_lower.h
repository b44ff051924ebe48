// The lower interface the client hands the library: the plain-sockets one,
// with a note of what the newest socket's lower sends and receives did, and
// of its lookups and connect (connect_steps.h).  The
// upper receive gives 0 both for the server's close alert and for a TCP
// connection that simply ended (or failed and then read as ended), so the
// client looks one layer down to tell a clean end from a cut one, and to
// know when a byte last moved.
#pragma once

#include <stdint.h>

#include "brenvale.h"

struct LowerTraffic {
    SocketHandle handle = SOCKET_NONE;  // the newest lower socket
    int64_t lastMovedMs = 0;            // monotonicMilliseconds() when a byte last went either way
    uint64_t bytesReceived = 0;         // by the lower receive, TLS records and all
    bool endSeen = false;               // a lower receive returned 0: the TCP stream ended
    int32_t failure = 0;                // the first error other than would-block, or 0
};

const SocketInterface *watchedLowerInterface();

const LowerTraffic &lowerTraffic();
