// The lower interface and the idle routine the forwarder hands the library.
// They are the plain-sockets ones, except that no wait holds the thread:
// the lower connect's wait for the TCP connection, the close's drain and the
// idle routine each suspend the calling connection's fiber instead, so the
// event loop goes on with the others.
#pragma once

#include <stdint.h>

#include "brenvale.h"

const SocketInterface *forwarderLowerInterface();

int32_t BV_CALL forwarderIdle(int32_t milliseconds);
