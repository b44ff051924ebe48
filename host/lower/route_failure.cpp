// The calling thread's reason for its last failed route connect.
#include <stdarg.h>
#include <stdio.h>

#include "route_record.h"

namespace {

constexpr size_t REASON_MAX = 511;
thread_local char reason[REASON_MAX + 1];

}  // namespace

void routeFailureClear() { reason[0] = 0; }

void routeFailureSet(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(reason, sizeof reason, format, arguments);
    va_end(arguments);
    // A proxy's text may carry control characters: never shown as they are.
    for (char *c = reason; *c != 0; ++c)
        if ((unsigned char)*c < 0x20 || *c == 0x7f) *c = '?';
}

const char *hostRouteFailureReason(void) { return reason; }
