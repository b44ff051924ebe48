// 16-bit dialog texts as the terminal shows them, in UTF-8.
#pragma once

#include <stdint.h>

#include "platform/posix/dialog_template.h"

// Writes the text as UTF-8 into output, at most capacity - 1 bytes and never
// half a character, then a zero; returns the bytes written.  An unpaired
// surrogate becomes U+FFFD.  With capacity 0 nothing is written and the
// return value is the bytes the whole text needs.
uint32_t dialogTextToUtf8(const DialogText &text, char *output, uint32_t capacity);

// The bytes of the longest start of text that fits in limit bytes without
// cutting a UTF-8 sequence.
uint32_t utf8CutLength(const char *text, uint32_t length, uint32_t limit);
