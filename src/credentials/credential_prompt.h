// The prompt the toolkit calls when it needs credentials: answered from the
// store when it can, else through a modal dialog built in memory.
#pragma once

#include <stdint.h>

#include "brenvale_toolkit.h"

int32_t BV_CALL credentialPrompt(const WideChar *message, uint32_t itemCount,
                                 CredentialItem *items, AnswerAllocatorFn allocator);
