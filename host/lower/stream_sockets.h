// The socket slots of the lower interface over POSIX descriptors.  Every
// failure returns -1 with a Winsock number in the thread's last error.
#pragma once

#include "brenvale.h"

// Slot 0: family 2 only; type 1 (stream) only.
SocketHandle BV_CALL lowerSocket(int32_t family, int32_t type, int32_t protocol);
// Slot 1: see bounded_connect.cpp.
int32_t BV_CALL lowerConnect(SocketHandle handle, const SocketAddressIn *address, int32_t length);
// Slots 3 and 4, 5 and 6: Winsock flags 1 (out of band), 2 (peek), 4 (don't route).
int32_t BV_CALL lowerSend(SocketHandle handle, const char *data, int32_t length, int32_t flags);
int32_t BV_CALL lowerRecv(SocketHandle handle, char *buffer, int32_t length, int32_t flags);
// Slot 7: closes sockets only; any other descriptor is "not a socket".  The
// sending side is shut first and what the peer still sends is drained (2 s
// at most), so the close cannot turn into a reset that loses our last bytes.
int32_t BV_CALL lowerClose(SocketHandle handle);
// Slot 10: the same handle.
SocketHandle BV_CALL lowerAfterConnect(SocketHandle handle);

// True when handle is an open socket descriptor.
bool isSocketDescriptor(SocketHandle handle);
