// What routes need of the platform: the thread's last error (the stand-in's
// cell, which the library reads too) and whether a socket has something to
// read, asked without waiting.
#include <poll.h>

#include "brenvale_posix.h"
#include "route_record.h"

int32_t routeLastError() { return posixGetLastError(); }
void routeSetLastError(int32_t code) { posixSetLastError(code); }

bool routeReadable(SocketHandle handle) {
    pollfd entry{handle, POLLIN, 0};
    return poll(&entry, 1, 0) != 0;  // an error too: the receive then says which
}
