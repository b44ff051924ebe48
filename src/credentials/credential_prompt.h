// The prompt the toolkit calls when it needs credentials: answered from the
// store when it can, else through a modal dialog built in memory.
#pragma once

#include <stdint.h>

#include "brenvale_platform.h"
#include "brenvale_toolkit.h"

int32_t BV_CALL credentialPrompt(const WideChar *message, uint32_t itemCount,
                                 CredentialItem *items, AnswerAllocatorFn allocator);

// The prompt dialog's procedure: OK answers the shown items from the edit
// boxes and keeps the typed user name and password; Cancel changes nothing.
intptr_t BV_CALL credentialDialogProc(void *dialog, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam);
