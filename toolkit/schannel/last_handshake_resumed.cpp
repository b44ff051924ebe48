// Whether the calling thread's last handshake resumed a session the
// platform kept.
#include "records.h"

static thread_local int32_t lastHandshakeResumed;

void noteHandshakeResumed(bool resumed) { lastHandshakeResumed = resumed ? 1 : 0; }

extern "C" __declspec(dllexport) int32_t BV_CALL varnexLastHandshakeResumed(void) {
    return lastHandshakeResumed;
}
