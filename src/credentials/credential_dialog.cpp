// The prompt dialog's procedure.  OK reads every shown edit box in order,
// keeps the tracked user name and password in the store and answers each
// item; Cancel leaves the store and the items as they were.
#include "control/library_state.h"
#include "credentials/credential_prompt.h"
#include "credentials/credential_store.h"
#include "credentials/prompt_answers.h"
#include "credentials/prompt_template.h"
#include "platform/platform.h"
#include "support/text.h"

namespace {

constexpr uintptr_t CONTROL_ID_MASK = 0xFFFF;  // the command's low 16 bits

// The typed text replaces the store of the tracked item it belongs to; an
// empty password empties the password store.
void keepTyped(int32_t item, const char *typed, uint32_t length) {
    if (item == state.promptPasswordIndex) {
        char *store = passwordStore();
        uint32_t letters = scramblePassword((const uint8_t *)typed, (uint16_t)length, store);
        wipeSecret(store + letters, CREDENTIAL_FIELD_SIZE - letters);
    } else if (item == state.promptUserIndex) {
        char *store = userNameStore();
        for (uint32_t i = 0; i < length; ++i) store[i] = typed[i];
        wipeSecret(store + length, CREDENTIAL_FIELD_SIZE - length);
    }
}

// The value the dialog ends with: the item count, or -1 when an answer block
// could not be had (earlier items keep their answers, the store what it got).
int32_t confirmAnswers(void *dialog) {
    int32_t value = 0;
    uint16_t editId = PROMPT_FIRST_EDIT_ID;
    char typed[TYPED_BUFFER_SIZE];
    for (int32_t i = 0; i < state.promptItemCount; ++i) {
        CredentialItem *item = &state.promptItems[i];
        if (itemIsDone(*item)) {
            ++value;
            continue;
        }
        typed[0] = 0;
        uint32_t length =
            platform.getDialogItemText(dialog, editId, typed, (int32_t)TYPED_BUFFER_SIZE);
        if (length > PROMPT_ANSWER_MAX) length = PROMPT_ANSWER_MAX;
        typed[length] = 0;
        keepTyped(i, typed, length);
        bool set = setAnswer(item, typed);
        wipeSecret(typed, sizeof typed);
        if (!set) return -1;
        editId = (uint16_t)(editId + 2);
        ++value;
    }
    return value;
}

}  // namespace

intptr_t BV_CALL credentialDialogProc(void *dialog, uint32_t message, uintptr_t wParam,
                                      intptr_t) {
    // The platform sets the initial focus.
    if (message == WM_INITDIALOG) return 1;
    if (message != WM_COMMAND) return 0;
    uintptr_t control = wParam & CONTROL_ID_MASK;
    if (control == DIALOG_IDOK) {
        platform.endDialog(dialog, confirmAnswers(dialog));
        return 1;
    }
    if (control == DIALOG_IDCANCEL) {
        platform.endDialog(dialog, 0);
        return 1;
    }
    return 0;
}
