// A connection's strength and per-record overhead, and the caches of the
// last answers.  A handle without a secure socket answers 0.
#include "brenvale.h"
#include "control/library_state.h"
#include "socket/registry.h"
#include "socket/secure_socket.h"

namespace {

constexpr uint16_t DEFAULT_PACKET_OVERHEAD = 21;

// A non-null result also proves that the toolkit table exists, so callers holding a record may use
// the table unchecked.
SecureSocket *knownSocket(SocketHandle handle) {
    SecureSocket *record = nullptr;
    if (state.toolkitTable == nullptr || !registryFind(state.registry, handle, &record)) return nullptr;
    return record;
}

}  // namespace

uint16_t BV_CALL SSLGetSessionStrength(SocketHandle handle) {
    SecureSocket *record = knownSocket(handle);
    // Runs even when no record was found, so the table needs its own null test here.
    TkGetSessionStrengthFn query =
        state.toolkitTable != nullptr ? state.toolkitTable->getSessionStrength : nullptr;
    // Cleared first, so a failed query replaces the earlier answer: after 128 for one socket, an
    // unknown handle leaves 0 in the cache.
    state.cachedStrength = 0;
    if (record != nullptr && query != nullptr)
        state.cachedStrength = (uint16_t)query(record->session);
    return state.cachedStrength;
}

uint16_t BV_CALL SSLGetCachedSessionStrength(void) { return state.cachedStrength; }

uint16_t BV_CALL SSLGetSessionPacketOverhead(SocketHandle handle) {
    SecureSocket *record = knownSocket(handle);
    state.cachedOverhead = 0;
    if (record != nullptr) {
        TkGetSessionPacketOverheadFn query = state.toolkitTable->getSessionPacketOverhead;
        // A known socket whose toolkit lacks this slot gets 21; an unknown handle keeps the 0 set
        // above.
        state.cachedOverhead =
            query != nullptr ? (uint16_t)query(record->session) : DEFAULT_PACKET_OVERHEAD;
    }
    return state.cachedOverhead;
}

// Belongs to whichever handle was queried last, and is 0 before the first query.
uint16_t BV_CALL SSLGetCachedSessionPacketOverhead(void) { return state.cachedOverhead; }
