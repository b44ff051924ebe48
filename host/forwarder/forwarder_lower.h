// The lower interface and the idle routine the forwarder hands the library.
// They are the plain-sockets ones, except that no wait holds the thread:
// the lower connect's wait for the TCP connection, the close's drain and the
// idle routine each suspend the calling connection's fiber instead, so the
// event loop goes on with the others.  Name lookups are kept and made off
// the loop (forwarder_lookup.h).
#pragma once

#include <stdint.h>

#include "brenvale.h"

const SocketInterface *forwarderLowerInterface();

// The bound of each connection's TCP connect (--connect-timeout).
void forwarderSetConnectBound(uint32_t milliseconds);

// Whether a lower receive on handle has met the end of the TCP stream: after
// an upper receive gave 0, the server ended without its close alert.
bool forwarderLowerEnded(SocketHandle handle);

// Whether the TCP connect of handle was made (until it is closed): a failure
// after it is the TLS side's, which failover does not move on from.
bool forwarderLowerConnected(SocketHandle handle);

// The connection's client has gone: the close of handle that follows sends
// the close alert and lets go at once.  Its receives meet the end of the
// stream without reading, so neither the library's drain nor the lower
// close's waits out a server that goes on sending.
void forwarderLetGo(SocketHandle handle);

int32_t BV_CALL forwarderIdle(int32_t milliseconds);
