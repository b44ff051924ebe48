// The lower interface, the thread's last error, releasing blocks for the host,
// and client error numbers.
#include "brenvale.h"
#include "control/library_state.h"
#include "platform/platform.h"

void BV_CALL SSLSetLowerInterface(const SocketInterface *lower) {
    if (lower != nullptr) state.lowerInterface = *lower;
}

SocketInterface *BV_CALL SSLGetLowerInterface(void) { return &state.lowerInterface; }

void BV_CALL SSLSetLastError(int32_t code) {
    state.lastErrorCell = code;
    platform.setLastError(code);
}

int32_t BV_CALL SSLGetLastError(void) { return platform.getLastError(); }

void BV_CALL SSLfree(void *block) { platform.release(block); }

int32_t BV_CALL SSLtoclienterror(int32_t code) {
    return (int32_t)((uint32_t)code + CLIENT_ERROR_OFFSET);
}
