// The toolkit's fifth export: a host with nothing more to send that still
// wants the peer's answer (a forwarder whose client ended its side) ends the
// sending direction with the close alert and goes on receiving, a TLS
// half-close.  The library's send takes no flags, so the request rides on
// the next Write made on the calling thread; a send of no bytes makes one.
#include "records.h"

static thread_local bool endSendingRequested;

bool takeEndSendingRequest(void) {
    bool requested = endSendingRequested;
    endSendingRequested = false;
    return requested;
}

extern "C" __attribute__((visibility("default"))) void BV_CALL varnexEndSendingOnNextWrite(void) {
    endSendingRequested = true;
}
