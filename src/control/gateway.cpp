// The gateway setting ("*", "!" or a relay host) with its port and lock.
#include "brenvale.h"
#include "control/library_state.h"
#include "support/text.h"

namespace {

// Sign of the byte-by-byte unsigned comparison of text with "*".
int32_t signAgainstStar(const char *text) {
    const uint8_t star[2] = {'*', 0};
    const uint8_t *at = (const uint8_t *)text;
    for (uint32_t k = 0;; ++k) {
        if (at[k] != star[k]) return at[k] < star[k] ? -1 : 1;
        if (at[k] == 0) return 0;
    }
}

}  // namespace

int32_t BV_CALL SSLSetGateway(const char *name, int32_t port, int32_t lock) {
    if (state.gatewayLocked != 0 && lock == 0 && signAgainstStar(state.gatewayName) != 0)
        return signAgainstStar(state.gatewayName);
    if (name == nullptr || name[0] == 0) name = "*";
    // A name that does not fit the field is refused rather than cut: a cut
    // host name would send the connection somewhere else.
    if (textLength(name) >= TEXT_FIELD_SIZE) return -1;
    copyText(state.gatewayName, name);
    uint16_t low = (uint16_t)((uint32_t)port & 0xFFFFu);
    state.gatewayPort = low == 0 ? DEFAULT_GATEWAY_PORT : low;
    state.gatewayLocked = lock;
    if (SSLIsDistinctGateway() != 0) return SSLSetCommonName(state.gatewayName);
    return 0;
}

void BV_CALL SSLGetGateway(const char **name, uint16_t *port) {
    if (name != nullptr) *name = state.gatewayName[0] != 0 ? state.gatewayName : nullptr;
    if (port != nullptr) *port = state.gatewayPort;
}

int32_t BV_CALL SSLIsDistinctGateway(void) {
    if (state.gatewayName[0] == 0) copyText(state.gatewayName, "*");
    return signAgainstStar(state.gatewayName);
}
