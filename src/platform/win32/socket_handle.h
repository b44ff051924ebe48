// The library's 32-bit socket handles as Winsock's SOCKET.  SOCKET is
// pointer-sized and unsigned; on the x86 target that is 32 bits, so a handle
// converts without loss and -1 becomes INVALID_SOCKET.
#pragma once

#include <winsock2.h>

#include "brenvale.h"

static_assert(sizeof(SOCKET) == sizeof(SocketHandle), "SOCKET is 32 bits on the x86 target");

inline SOCKET toSocket(SocketHandle handle) { return (SOCKET)(uint32_t)handle; }
