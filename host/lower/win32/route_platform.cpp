// What routes need of the platform: the thread's last error (Winsock's,
// which the library reads too) and whether a socket has something to read,
// asked without waiting.
#include <winsock2.h>

#include "route_record.h"

int32_t routeLastError() { return WSAGetLastError(); }
void routeSetLastError(int32_t code) { WSASetLastError(code); }

bool routeReadable(SocketHandle handle) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET((SOCKET)handle, &readable);
    timeval now{0, 0};
    int saved = WSAGetLastError();
    int result = select(0, &readable, nullptr, nullptr, &now);
    WSASetLastError(saved);
    return result != 0;  // an error too: the receive then says which
}
