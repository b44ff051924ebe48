#include "engine_reason.h"

#include <openssl/err.h>

#include "failure_reason.h"

// The earliest error is the engine's own diagnosis; the ones queued after it
// only say which calls it passed through on the way out.
void failureReasonFromEngine() {
    if (failureReasonPresent()) return;
    unsigned long error = ERR_peek_error();
    const char *reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    if (reason != nullptr) failureReasonSet("%s", reason);
}
