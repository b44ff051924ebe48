// Start-up: the toolkit table is built and the toolkit started once; the
// table and the context then live until the library is unloaded.
#include "brenvale.h"
#include "control/address_lookup.h"
#include "control/library_state.h"
#include "control/name_check.h"
#include "credentials/credential_prompt.h"
#include "platform/platform.h"
#include "support/text.h"

namespace {

constexpr int32_t START_OUT_OF_MEMORY = TK_OUT_OF_MEMORY;

// A null cell reads as 0.
int32_t cellValue(const int32_t *errorCell) { return errorCell != nullptr ? *errorCell : 0; }

void forgetCredentials() {
    wipeSecret(state.userName, sizeof state.userName);
    wipeSecret(state.scrambledPassword, sizeof state.scrambledPassword);
}

int32_t tearDown(int32_t result) {
    if (state.toolkitContext != 0 && state.toolkitTable != nullptr)
        state.toolkitTable->contextFree(state.toolkitContext);
    state.toolkitContext = 0;
    platform.release(state.toolkitTable);
    state.toolkitTable = nullptr;
    return result;
}

// A toolkit that fills only the slots it has may lack one the library calls
// untested; refused before any is called, so it cannot crash at its first use.
bool requiredSlotsFilled(const ToolkitFunctionTable *table) {
#define REQUIRED_SLOT_CHECK_REQUIRED(field) \
    if (table->field == nullptr) return false;
#define REQUIRED_SLOT_CHECK_OPTIONAL(field)
#define REQUIRED_SLOT_CHECK_RESERVED(field)
#define REQUIRED_SLOT_CHECK(slot, field, Name, presence) REQUIRED_SLOT_CHECK_##presence(field)
    BV_TOOLKIT_SLOTS(REQUIRED_SLOT_CHECK)
    return true;
}

// Steps that need a filled table; 0 or the failure's result.
int32_t startToolkit(int32_t startOption) {
    ToolkitFunctionTable *table = state.toolkitTable;
    // A toolkit that fills only the slots it has leaves the others null, so
    // an optional slot it lacks reads as absent.
    platform.zeroMemory(table, (uint32_t)sizeof(ToolkitFunctionTable));
    int32_t result =
        initialiseBufferedVARNEXFunctionTable(table, (uint32_t)sizeof(ToolkitFunctionTable));
    if (result != 0) return result;
    if (!requiredSlotsFilled(table)) return ERR_TOOLKIT_INCOMPLETE;
    result = table->init();
    if (result != 0) return result;
    state.toolkitContext = table->contextCreate();
    if (state.toolkitContext == 0) return START_OUT_OF_MEMORY;
    if (table->startOption != nullptr) {
        int32_t option = table->startOption(startOption);
        if (option != TK_OK && option != TK_START_ACCEPTED) return START_OUT_OF_MEMORY;
    }
    table->setNameCheck(state.toolkitContext, nameCompare, state.commonName);
    return 0;
}

int32_t registerCallbacks() {
    ToolkitFunctionTable *table = state.toolkitTable;
    if (table->setPromptCallback != nullptr) {
        int32_t result = table->setPromptCallback(credentialPrompt);
        if (result != 0) return result;
    }
    if (table->setLookupCallback != nullptr) {
        int32_t result = table->setLookupCallback(addressLookup);
        if (result != 0) return result;
    }
    return 0;
}

}  // namespace

int32_t BV_CALL SSLEnsureStarted(const int32_t *errorCell, int32_t startOption, uint32_t timeoutMs,
                                 IdleCallback idle) {
    state.timeoutMs = timeoutMs < DEFAULT_TIMEOUT_MS ? DEFAULT_TIMEOUT_MS : timeoutMs;
    state.idleCallback = idle;
    if (state.toolkitTable != nullptr) {
        platform.setLastError(cellValue(errorCell));
        return 0;
    }
    state.toolkitTable = (ToolkitFunctionTable *)platform.allocate(sizeof(ToolkitFunctionTable));
    int32_t result = state.toolkitTable == nullptr ? START_OUT_OF_MEMORY : startToolkit(startOption);
    // Every attempt that got this far forgets the credentials, failed or not.
    forgetCredentials();
    if (result == 0) result = registerCallbacks();
    if (result != 0) return tearDown(result);
    platform.setLastError(cellValue(errorCell));
    return 0;
}
