// Socket-level entries: the non-blocking switch, socket options, the local
// host name and byte order, each Winsock's own.  Winsock must have been
// started by the host (WSAStartup); the library makes no socket itself.
#include <winsock2.h>

#include "platform/win32/socket_handle.h"
#include "platform/win32/win32_platform.h"

static_assert(sizeof(u_long) == sizeof(uint32_t), "ioctlsocket's argument is 32 bits");

int32_t win32IoctlSocket(SocketHandle handle, uint32_t command, uint32_t *argument) {
    return ioctlsocket(toSocket(handle), (long)command, (u_long *)argument);
}

int32_t win32SetSocketOption(SocketHandle handle, int32_t level, int32_t option, const char *value,
                             int32_t length) {
    return setsockopt(toSocket(handle), level, option, value, length);
}

int32_t win32GetSocketOption(SocketHandle handle, int32_t level, int32_t option, char *value,
                             int32_t *length) {
    return getsockopt(toSocket(handle), level, option, value, (int *)length);
}

int32_t win32GetHostName(char *name, int32_t length) { return gethostname(name, length); }

uint16_t win32Htons(uint16_t value) { return htons(value); }
uint32_t win32Htonl(uint32_t value) { return htonl(value); }
uint16_t win32Ntohs(uint16_t value) { return ntohs(value); }
uint32_t win32Ntohl(uint32_t value) { return ntohl(value); }
