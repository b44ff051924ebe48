// The reason of the calling thread's last failure, in words: a short text a
// failing step sets beside its status, which a host can show (exported as
// varnexLastFailureReason).  Every slot call that runs a step starts by
// clearing it, so the text never belongs to an earlier failure.
#pragma once

void failureReasonClear();
bool failureReasonPresent();
// printf-style; a text longer than the buffer is cut, control characters
// (which a peer's text may carry) become '?'.
void failureReasonSet(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The engine's first queued error, unless the step already gave its reason.
void failureReasonFromEngine();
