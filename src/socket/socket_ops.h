// The socket operations of the upper interface after socket creation.
#pragma once

#include "brenvale.h"

int32_t BV_CALL secureConnect(SocketHandle handle, const SocketAddressIn *address, int32_t length);
int32_t BV_CALL secureSend(SocketHandle handle, const char *data, int32_t length, int32_t flags);
int32_t BV_CALL secureRecv(SocketHandle handle, char *buffer, int32_t length, int32_t flags);
int32_t BV_CALL secureClose(SocketHandle handle);
