// Protocol version, cipher-suite group and certificate authorities: a thin
// layer over the toolkit.  Before a successful start-up there is no table,
// so these answer 0 and reach no slot.
#include "brenvale.h"
#include "control/library_state.h"

namespace {

const char *const CIPHER_GROUPS[] = {"COM", "GOV", "ALL"};

bool started() { return state.toolkitTable != nullptr; }

// Protocol numbers 1, 2 and 3 give toolkit values 1, 3 and 3.
int32_t toolkitVersion(int32_t protocol) {
    if (protocol & 2) return 3;
    if (protocol & 1) return 1;
    return 0;
}

}  // namespace

int32_t BV_CALL SSLSetProtocolVersion(int32_t protocol) {
    if (!started() || state.toolkitTable->setProtocolVersion == nullptr) return 0;
    state.protocolVersion = toolkitVersion(protocol);
    return state.toolkitTable->setProtocolVersion(state.toolkitContext, state.protocolVersion, 0);
}

int32_t BV_CALL SSLSetCipherSuites(int32_t group) {
    if (!started() || state.toolkitTable->setCipherSuites == nullptr) return 0;
    if (group < 0 || group > 2) return TK_REFUSED_ARGUMENT;
    return state.toolkitTable->setCipherSuites(state.toolkitContext, CIPHER_GROUPS[group]);
}

int32_t BV_CALL SSLSetCAs(uintptr_t first, uintptr_t second) {
    if (!started() || state.toolkitTable->setCAs == nullptr) return 0;
    int32_t result = state.toolkitTable->setCAs(state.toolkitContext, second, first);
    return result == TK_ATTACH_ACCEPTED ? 0 : result;
}

int32_t BV_CALL SSLGetStrengthRange(void) {
    if (state.strengthRange != 0) return state.strengthRange;
    if (!started() || state.toolkitTable->getStrengthRange == nullptr) return 0;
    state.strengthRange = state.toolkitTable->getStrengthRange();
    return state.strengthRange;
}
