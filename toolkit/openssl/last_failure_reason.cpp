// The toolkit's second export: the calling thread's failure reason.
#include "failure_reason.h"
#include "varnex_b.h"

static_assert(VARNEX_FAILURE_REASON_MAX == FAILURE_REASON_MAX, "the documented reason size");

extern "C" __attribute__((visibility("default"))) const char *BV_CALL
varnexLastFailureReason(void) {
    return failureReasonText();
}
