// Placeholder until the prompt is built: every request is left unanswered.
#include "credentials/credential_prompt.h"

int32_t BV_CALL credentialPrompt(const WideChar *, uint32_t, CredentialItem *, AnswerAllocatorFn) {
    return 0;
}
