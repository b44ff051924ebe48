// 8-bit text is in the system's default (ANSI) code page; 16-bit text is
// UTF-16, as wchar_t is on Windows.
#include <windows.h>

#include <stdlib.h>

#include "platform/win32/win32_platform.h"

static_assert(sizeof(wchar_t) == sizeof(uint16_t), "16-bit text is wchar_t here");

// length -1: zero-terminated, the terminator counted; capacity 0 asks for the
// count only; 0 when the output is too small.
int32_t win32MultiByteToWide(const char *text, int32_t length, uint16_t *out, int32_t capacity) {
    if (text == nullptr || length == 0) return 0;
    return MultiByteToWideChar(CP_ACP, 0, text, length, capacity > 0 ? (LPWSTR)out : nullptr,
                               capacity > 0 ? capacity : 0);
}

uint32_t win32WideLength(const uint16_t *text) { return (uint32_t)lstrlenW((LPCWSTR)text); }

// Leading blanks, a sign, then decimal digits, as the C runtime reads them.
int32_t win32WideToInteger(const uint16_t *text) { return (int32_t)_wtol((const wchar_t *)text); }
