// The expected server name.  The toolkit holds the field's address, so a
// refused name leaves the check in place against an empty name.
#include "brenvale.h"
#include "control/library_state.h"
#include "control/name_check.h"

namespace {

// Digits and dots only, with exactly three dots: a dotted IPv4 address.
bool isDottedAddress(const char *name) {
    uint32_t dots = 0;
    for (const char *at = name; *at != 0; ++at) {
        if (*at == '.') ++dots;
        else if (*at < '0' || *at > '9') return false;
    }
    return dots == 3;
}

bool hasDot(const char *name) {
    for (const char *at = name; *at != 0; ++at)
        if (*at == '.') return true;
    return false;
}

}  // namespace

int32_t BV_CALL SSLSetCommonName(const char *name) {
    if (name == nullptr) {
        if (state.toolkitContext != 0)
            state.toolkitTable->setNameCheck(state.toolkitContext, nullptr, nullptr);
        return 0;
    }
    if (isDottedAddress(name) || !hasDot(name)) {
        state.commonName[0] = 0;
        return TK_REFUSED_ARGUMENT;
    }
    uint32_t n = 0;
    for (; n < TEXT_FIELD_SIZE - 1 && name[n] != 0; ++n) state.commonName[n] = name[n];
    state.commonName[n] = 0;
    if (state.toolkitContext != 0)
        state.toolkitTable->setNameCheck(state.toolkitContext, nameCompare, state.commonName);
    return 0;
}

const char *BV_CALL SSLGetCommonName(void) {
    return state.commonName[0] != 0 ? state.commonName : nullptr;
}
