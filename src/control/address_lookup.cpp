#include "control/address_lookup.h"

#include "control/library_state.h"

// Reads the lower interface as it stands at the call, not a socket's copy.
char **BV_CALL addressLookup(const char *name) {
    if (state.lowerInterface.hostByName == nullptr) return nullptr;
    HostEntry *entry = state.lowerInterface.hostByName(name);
    if (entry == nullptr || entry->addressLength != 4) return nullptr;
    return entry->addressList;
}
