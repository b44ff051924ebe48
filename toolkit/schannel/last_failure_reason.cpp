// The calling thread's failure reason, for a host to show beside the status.
#include "failure_reason.h"
#include "records.h"

extern "C" __declspec(dllexport) const char *BV_CALL varnexLastFailureReason(void) {
    return failureReasonText();
}
