// One small buffer per thread: the library and its host call the toolkit
// from their own threads, and each wants the reason of its own failure.
#include "failure_reason.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "printable_text.h"

static thread_local char lastReason[VARNEX_FAILURE_REASON_MAX + 1];

void failureReasonClear() { lastReason[0] = 0; }

bool failureReasonPresent() { return lastReason[0] != 0; }

void failureReasonSet(const char *format, ...) {
    // A few bytes more than the reason holds, so the cut below falls at a
    // character boundary rather than wherever vsnprintf stopped.
    char formatted[VARNEX_FAILURE_REASON_MAX + 8] = "";
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(formatted, sizeof formatted, format, arguments);
    va_end(arguments);
    printableCopy((const unsigned char *)formatted, strlen(formatted), lastReason,
                  sizeof lastReason);
}

const char *failureReasonText() { return lastReason; }
