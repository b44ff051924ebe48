// Toolkit-wide slots: start-up, start options and the library's callbacks.
#include <openssl/ssl.h>

#include "records.h"

CredentialPromptFn registeredPrompt = nullptr;
AddressLookupFn registeredLookup = nullptr;

int32_t BV_CALL varnexInit(void) {
    return OPENSSL_init_ssl(0, nullptr) == 1 ? TK_OK : TK_OUT_OF_MEMORY;
}

bool readWaitsForPlaintext = true;
bool hostHoldsCredentials = false;

// Bits it does not know are accepted and ignored, as the library expects of
// a toolkit without them.
int32_t BV_CALL varnexStartOption(int32_t option) {
    constexpr int32_t KNOWN = VARNEX_START_READ_RETURNS | VARNEX_START_CREDENTIALS_HELD;
    readWaitsForPlaintext = (option & VARNEX_START_READ_RETURNS) == 0;
    hostHoldsCredentials = (option & VARNEX_START_CREDENTIALS_HELD) != 0;
    return (option & ~KNOWN) == 0 ? TK_OK : TK_START_ACCEPTED;
}

int32_t BV_CALL varnexSetPromptCallback(CredentialPromptFn prompt) {
    registeredPrompt = prompt;
    return TK_OK;
}

// Kept but never called: the library makes every connection and the gateway
// resolves the destination, so the toolkit never needs an address for a name.
int32_t BV_CALL varnexSetLookupCallback(AddressLookupFn lookup) {
    registeredLookup = lookup;
    return TK_OK;
}

int32_t BV_CALL varnexGetStrengthRange(void) {
    return (int32_t)(((uint32_t)VARNEX_STRONGEST_BITS << 16) | VARNEX_WEAKEST_BITS);
}
