// The reason of the calling thread's last failure, in words: a short text a
// failing step sets beside its status, which a host can show.  Every slot
// call that runs a step starts by clearing it, so the text never belongs to
// an earlier failure.
#pragma once

#include <stddef.h>

#include "varnex.h"  // VARNEX_FAILURE_REASON_MAX: longer texts are cut

void failureReasonClear();
bool failureReasonPresent();
// printf-style; a text longer than the buffer is cut at a character
// boundary, control characters (which a peer's text may carry) become '?'.
void failureReasonSet(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The calling thread's reason; never null, empty when there is none.
const char *failureReasonText();
