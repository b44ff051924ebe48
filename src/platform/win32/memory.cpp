// Memory for the library's own blocks: the local heap, as on the library's
// first platform.  On Win32 LocalAlloc is a thin layer over the process heap;
// keeping it means a block the library hands a host is one the host may also
// release with LocalFree, as it does for blocks the system's own calls return.
#include <windows.h>

#include <string.h>

#include "platform/win32/win32_platform.h"

void *win32Allocate(uint32_t size) { return (void *)LocalAlloc(LMEM_FIXED, size == 0 ? 1 : size); }

void win32Release(void *block) {
    if (block != nullptr) LocalFree((HLOCAL)block);
}

void win32MoveMemory(void *destination, const void *source, uint32_t length) {
    memmove(destination, source, length);
}

void win32ZeroMemory(void *destination, uint32_t length) { memset(destination, 0, length); }
