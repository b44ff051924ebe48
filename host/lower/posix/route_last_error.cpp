// The thread's last error as routes read and set it: the stand-in's cell,
// which the library reads too.
#include "brenvale_posix.h"
#include "route_record.h"

int32_t routeLastError() { return posixGetLastError(); }
void routeSetLastError(int32_t code) { posixSetLastError(code); }
