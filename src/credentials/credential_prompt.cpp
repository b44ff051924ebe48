// A credential request: answered from the store without showing anything
// when every item that must be asked can be, else through the prompt dialog.
#include "credentials/credential_prompt.h"

#include "control/library_state.h"
#include "credentials/credential_store.h"
#include "credentials/prompt_answers.h"
#include "credentials/prompt_template.h"
#include "credentials/prompt_texts.h"
#include "platform/platform.h"
#include "support/text.h"

namespace {

constexpr uint32_t ITEM_COUNT_MASK = 0xFF;  // the count is an 8-bit value
constexpr uint32_t MAX_FIELDS = ITEM_COUNT_MASK;

struct PromptRequest {
    PromptField fields[MAX_FIELDS];
    uint32_t fieldCount;
    int32_t userField;      // field of the tracked user-name item, -1 for none
    int32_t passwordField;  // field of the tracked password item, -1 for none
    bool needsDialog;
};

bool isUserKind(int32_t kind) { return kind == CRED_USER_NAME || kind == CRED_USER_NAME_ASK; }
bool isPasswordKind(int32_t kind) { return kind == CRED_PASSWORD || kind == CRED_PASSWORD_ASK; }

// A missing array is taken as a request without items, so nothing is read from it.
void beginRequest(uint32_t itemCount, CredentialItem *items, AnswerAllocatorFn allocator) {
    state.promptAllocator = allocator;
    state.promptItemCount = items != nullptr ? (int32_t)(itemCount & ITEM_COUNT_MASK) : 0;
    state.promptItems = items;
    state.promptPasswordIndex = -1;
    state.promptUserIndex = -1;
}

bool everyItemDone() {
    for (int32_t i = 0; i < state.promptItemCount; ++i)
        if (!itemIsDone(state.promptItems[i])) return false;
    return true;
}

// Tracks the first user-name and password items; a second one of either is
// asked like the kinds that are always asked, and is never stored.
void track(PromptRequest *request, int32_t item, int32_t kind) {
    int32_t field = (int32_t)request->fieldCount;
    if (isPasswordKind(kind)) {
        if (state.promptPasswordIndex < 0) {
            state.promptPasswordIndex = item;
            request->passwordField = field;
        } else {
            request->needsDialog = true;
        }
    } else if (isUserKind(kind)) {
        if (state.promptUserIndex < 0) {
            state.promptUserIndex = item;
            request->userField = field;
        } else {
            request->needsDialog = true;
        }
    }
    bool known = (kind == CRED_USER_NAME && userNameStore()[0] != 0) ||
                 (kind == CRED_PASSWORD && passwordStore()[0] != 0);
    if (!known) request->needsDialog = true;
}

// Every item not done becomes the next field, in array order.
void collectFields(PromptRequest *request) {
    request->fieldCount = 0;
    request->userField = -1;
    request->passwordField = -1;
    request->needsDialog = false;
    for (int32_t i = 0; i < state.promptItemCount; ++i) {
        const CredentialItem &item = state.promptItems[i];
        if (itemIsDone(item)) continue;
        track(request, i, item.kind);
        request->fields[request->fieldCount++] = {item.prompt, isPasswordKind(item.kind), ""};
    }
}

// Only the tracked items of the kinds that may come from the store start
// with the stored values; password receives the plain password.
void giveInitialTexts(PromptRequest *request, char *password) {
    if (request->userField >= 0 && state.promptItems[state.promptUserIndex].kind == CRED_USER_NAME &&
        userNameStore()[0] != 0)
        request->fields[request->userField].initialText = userNameStore();
    if (request->passwordField >= 0 &&
        state.promptItems[state.promptPasswordIndex].kind == CRED_PASSWORD &&
        passwordStore()[0] != 0) {
        plainPassword(password);
        request->fields[request->passwordField].initialText = password;
    }
}

int32_t showPromptDialog(const WideChar *message, bool messageOnly, PromptRequest *request) {
    PromptTextBuffers buffers;
    PromptTexts texts;
    loadPromptTexts(&buffers, &texts);
    char password[PASSWORD_BUFFER_SIZE];
    password[0] = 0;
    giveInitialTexts(request, password);
    uint32_t size = 0;
    void *block = buildPromptTemplate(&texts, !messageOnly, message, request->fields,
                                      request->fieldCount, &size);
    wipeSecret(password, sizeof password);
    if (block == nullptr) return -1;
    intptr_t ended =
        platform.dialogBoxIndirect(nullptr, block, nullptr, credentialDialogProc, 0);
    // The template holds the prefilled password too.
    wipeSecret(block, size);
    platform.release(block);
    return (int32_t)ended;
}

}  // namespace

int32_t BV_CALL credentialPrompt(const WideChar *message, uint32_t itemCount,
                                 CredentialItem *items, AnswerAllocatorFn allocator) {
    beginRequest(itemCount, items, allocator);
    bool messageOnly = message != nullptr && state.promptItemCount == 0;
    if (everyItemDone() && !messageOnly) return state.promptItemCount;
    PromptRequest request;
    collectFields(&request);
    if (!messageOnly && !request.needsDialog) return answerFromStore();
    return showPromptDialog(message, messageOnly, &request);
}
