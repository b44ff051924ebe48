// The expected server name.  The toolkit holds the field's address, so a
// refused name leaves the check in place against an empty name, which no
// certificate matches.
#include "brenvale.h"
#include "control/library_state.h"
#include "control/name_check.h"
#include "support/text.h"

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

// A DNS name has at most 253 characters; one that does not fit the field
// would be cut, and a certificate for the cut prefix would then pass.
bool fitsField(const char *name) { return textLength(name) < TEXT_FIELD_SIZE; }

void registerNameCheck() {
    if (state.toolkitContext == 0) return;
    state.toolkitTable->setNameCheck(state.toolkitContext, nameCompare, state.commonName);
    state.nameCheckRemoved = 0;
}

// Fails closed: a check that was removed is registered again against the now
// empty field, so no certificate passes until a usable name is set.
int32_t refuseName() {
    state.commonName[0] = 0;
    if (state.nameCheckRemoved) registerNameCheck();
    return TK_REFUSED_ARGUMENT;
}

}  // namespace

int32_t BV_CALL SSLSetCommonName(const char *name) {
    if (name == nullptr) {
        if (state.toolkitContext != 0) {
            state.toolkitTable->setNameCheck(state.toolkitContext, nullptr, nullptr);
            state.nameCheckRemoved = 1;
        }
        return 0;
    }
    if (isDottedAddress(name) || !hasDot(name) || !fitsField(name)) return refuseName();
    copyText(state.commonName, name);
    registerNameCheck();
    return 0;
}

const char *BV_CALL SSLGetCommonName(void) {
    return state.commonName[0] != 0 ? state.commonName : nullptr;
}
