// The library's own small routines for 8-bit text.  None keeps state,
// allocates memory or reports errors.
#pragma once

#include <stdarg.h>
#include <stdint.h>

constexpr uint32_t FORMAT_DEFAULT_LIMIT = 4000;

// printf-style formatting into the caller's buffer.  Every argument is one
// 32-bit value (d i u x X c p), except s (8-bit text) and S (16-bit text),
// which take a pointer.  The limit counts the bytes that may be used, the
// terminator included.  Returns the length of the stored text.
uint32_t formatText(char *buffer, const char *format, ...);
uint32_t formatTextN(char *buffer, uint32_t limit, const char *format, ...);
uint32_t formatTextV(char *buffer, const char *format, va_list arguments);
uint32_t formatTextNV(char *buffer, uint32_t limit, const char *format, va_list arguments);

// 'A' to 'Z' become 'a' to 'z'; only the low 8 bits count, taken as signed.
int32_t toLowerAscii(int32_t character);

// Signed difference of the first differing bytes after folding A to Z only.
int32_t compareNoCase(const char *a, const char *b);

char *copyText(char *destination, const char *source);
// Exact, case-sensitive equality of two texts.
bool sameText(const char *a, const char *b);
uint32_t textLength(const char *text);

// Clears a buffer that held a secret; the compiler cannot drop the stores.
void wipeSecret(void *buffer, uint32_t length);
