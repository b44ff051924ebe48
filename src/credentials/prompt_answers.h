// What the prompt hands the toolkit, and the plain password's working buffer.
#pragma once

#include <stdint.h>

#include "brenvale_toolkit.h"

constexpr uint32_t PASSWORD_BUFFER_SIZE = 264;  // the unscrambled store and its terminator
constexpr uint32_t TYPED_BUFFER_SIZE = 512;     // text read from an edit box
constexpr uint32_t PROMPT_ANSWER_MAX = 130;     // typed texts are cut here: the store holds 260 letters

// Done before the request: answered already, or a kind the library never answers.
bool itemIsDone(const CredentialItem &item);

// Unscrambles the stored password into buffer (PASSWORD_BUFFER_SIZE bytes),
// terminated.  The caller wipes the buffer after use.
void plainPassword(char *buffer);

// Sets the item's answer to a block from the request's allocator holding
// text as 16-bit text.  False when the allocator gave none.
bool setAnswer(CredentialItem *item, const char *text);

// Answers the tracked items from the store: the number of answers set, or -1.
int32_t answerFromStore();
