// Toolkit-wide slots: start-up, start option, the library's callbacks, the
// strength range and the generator's seeding.
#include "records.h"

CredentialPromptFn registeredPrompt = nullptr;

// SChannel is part of the system and starts on first use; nothing can fail here.
int32_t BV_CALL schannelInit(void) { return TK_OK; }

bool hostHoldsCredentials = false;

// The one start option is VARNEX_START_CREDENTIALS_HELD; other bits are
// accepted and ignored.
int32_t BV_CALL schannelStartOption(int32_t option) {
    hostHoldsCredentials = (option & VARNEX_START_CREDENTIALS_HELD) != 0;
    return (option & ~VARNEX_START_CREDENTIALS_HELD) == 0 ? TK_OK : TK_START_ACCEPTED;
}

int32_t BV_CALL schannelSetPromptCallback(CredentialPromptFn prompt) {
    registeredPrompt = prompt;
    return TK_OK;
}

// Never called: the library makes every connection and the gateway resolves
// the destination, so the toolkit never needs an address for a name.
int32_t BV_CALL schannelSetLookupCallback(AddressLookupFn) { return TK_OK; }

int32_t BV_CALL schannelGetStrengthRange(void) {
    return (int32_t)(((uint32_t)VARNEX_STRONGEST_BITS << 16) | VARNEX_WEAKEST_BITS);
}

// The system's generator seeds itself from the platform's entropy and takes
// no seed from a program, so it is always ready.
int32_t BV_CALL schannelSeedStatus(int32_t *cell) {
    if (cell != nullptr) *cell = 1;
    return TK_OK;
}

// The bytes are accepted and left unused: the system's generator cannot be
// given additional input, and keeping them would only hold them in memory.
int32_t BV_CALL schannelSeed(ToolkitSession, const uint8_t *, uint32_t) { return TK_OK; }
