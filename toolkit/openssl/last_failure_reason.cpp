// The toolkit's second export: the calling thread's failure reason.
#include "failure_reason.h"
#include "varnex_b.h"

extern "C" __attribute__((visibility("default"))) const char *BV_CALL
varnexLastFailureReason(void) {
    return failureReasonText();
}
