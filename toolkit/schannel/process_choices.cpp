/*
 * Holds one process-wide record, which choices() hands out by pointer without locking.
 */
#include "process_choices.h"

static SRWLOCK choicesGuard = SRWLOCK_INIT;
static ProcessChoices processChoices;

// An SRW lock is not recursive: taking it twice on one thread deadlocks.
void choicesLock() { AcquireSRWLockExclusive(&choicesGuard); }
void choicesUnlock() { ReleaseSRWLockExclusive(&choicesGuard); }
ProcessChoices *choices() { return &processChoices; }

// ntdll exports wine_get_version under Wine alone.
bool onWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
