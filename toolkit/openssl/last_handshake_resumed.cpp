// The toolkit's third export: whether the calling thread's last handshake
// resumed a kept session.
#include "records.h"

static thread_local int32_t lastHandshakeResumed;

void noteHandshakeResumed(bool resumed) { lastHandshakeResumed = resumed ? 1 : 0; }

extern "C" __attribute__((visibility("default"))) int32_t BV_CALL
varnexLastHandshakeResumed(void) {
    return lastHandshakeResumed;
}
