// Winsock's select over the library's descriptor sets, which have fd_set's
// layout on the x86 target: a count and 64 handles of 32 bits each.
#include <winsock2.h>

#include <stddef.h>

#include "platform/win32/socket_handle.h"
#include "platform/win32/win32_platform.h"

static_assert(sizeof(SocketSet) == sizeof(fd_set) && offsetof(fd_set, fd_array) == 4 &&
                  SOCKET_SET_CAPACITY == FD_SETSIZE,
              "the descriptor set is Winsock's fd_set");

// The first argument is ignored by Winsock, as it is by the library.  The
// time-out is copied: Winsock's declaration takes it as writable.
int32_t win32Select(int32_t ignored, SocketSet *readSet, SocketSet *writeSet, SocketSet *exceptSet,
                    const TimeValue *timeout) {
    timeval wait = {};
    if (timeout != nullptr) wait = {timeout->seconds, timeout->microseconds};
    return select(ignored, (fd_set *)readSet, (fd_set *)writeSet, (fd_set *)exceptSet,
                  timeout != nullptr ? &wait : nullptr);
}

int32_t win32SocketIsSet(SocketHandle handle, SocketSet *set) {
    if (set == nullptr) return 0;
    return __WSAFDIsSet(toSocket(handle), (fd_set *)set) ? 1 : 0;
}
