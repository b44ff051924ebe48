// Answers handed to the toolkit: 16-bit texts in blocks from the request's
// allocator, which then belong to the toolkit.
#include "credentials/prompt_answers.h"

#include "control/library_state.h"
#include "credentials/credential_store.h"
#include "platform/platform.h"
#include "support/text.h"

// Fills the tracked password and user name items of a request from the credential store, password
// first. The password is unscrambled into a stack buffer, converted into the item's block, and
// wiped before the result is tested, so a failed allocation leaves no plain copy in that buffer.
// When the user name then fails, -1 is returned although the password's answer stays set.
bool itemIsDone(const CredentialItem &item) {
    return item.answer != nullptr || item.kind >= CRED_KIND_LIMIT;
}

void plainPassword(char *buffer) {
    const char *store = passwordStore();
    uint32_t letters = textLength(store);
    if (letters > CREDENTIAL_MAX) letters = CREDENTIAL_MAX;
    uint32_t length = unscramblePassword(store, (uint16_t)letters, (uint8_t *)buffer);
    // unscramblePassword writes nothing for an empty store, not even a terminator, so it is set
    // here.
    buffer[length] = 0;
}

bool setAnswer(CredentialItem *item, const char *text) {
    // Length -1 counts the terminator too: "abc" needs 4 characters.
    int32_t characters = platform.multiByteToWide(text, -1, nullptr, 0);
    // A text the platform cannot convert is answered with the empty text.
    if (characters <= 0) characters = 1;
    AnswerAllocatorFn allocate = state.promptAllocator;
    WideChar *block = allocate != nullptr ? allocate((uint32_t)characters) : nullptr;
    if (block == nullptr) return false;
    if (platform.multiByteToWide(text, -1, block, characters) <= 0) block[0] = 0;
    item->answer = block;
    return true;
}

int32_t answerFromStore() {
    int32_t answered = 0;
    if (state.promptPasswordIndex >= 0) {
        char password[PASSWORD_BUFFER_SIZE];
        plainPassword(password);
        bool set = setAnswer(&state.promptItems[state.promptPasswordIndex], password);
        wipeSecret(password, sizeof password);
        if (!set) return -1;
        ++answered;
    }
    if (state.promptUserIndex >= 0) {
        if (!setAnswer(&state.promptItems[state.promptUserIndex], userNameStore())) return -1;
        ++answered;
    }
    return answered;
}
