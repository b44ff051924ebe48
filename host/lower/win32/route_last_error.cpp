// The thread's last error as routes read and set it: Winsock's, which the
// library reads too.
#include <winsock2.h>

#include "route_record.h"

int32_t routeLastError() { return WSAGetLastError(); }
void routeSetLastError(int32_t code) { WSASetLastError(code); }
