// The calling thread's last error.  Winsock keeps its last error in the same
// per-thread cell (WSAGetLastError and WSASetLastError are GetLastError and
// SetLastError), so a lower interface over Winsock reports here without help.
#include <windows.h>

#include "platform/win32/win32_platform.h"

int32_t win32GetLastError(void) { return (int32_t)GetLastError(); }

void win32SetLastError(int32_t code) { SetLastError((DWORD)code); }
