// One small buffer per thread: the library and its host call the toolkit
// from their own threads, and each wants the reason of its own failure.
#include "failure_reason.h"

#include <stdarg.h>
#include <stdio.h>

static thread_local char lastReason[FAILURE_REASON_MAX + 1];

void failureReasonClear() { lastReason[0] = 0; }

void failureReasonSet(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(lastReason, sizeof lastReason, format, arguments);
    va_end(arguments);
}

const char *failureReasonText() { return lastReason; }
