// The prompt dialog's texts, loaded from the module's string table.
#pragma once

#include <stdint.h>

#include "credentials/prompt_template.h"

constexpr uint32_t PROMPT_TEXT_CAPACITY = 256;  // 16-bit characters, terminator included
constexpr uint16_t DEFAULT_POINT_SIZE = 8;

struct PromptTextBuffers {
    WideChar title[PROMPT_TEXT_CAPACITY];
    WideChar okText[PROMPT_TEXT_CAPACITY];
    WideChar cancelText[PROMPT_TEXT_CAPACITY];
    WideChar fontFace[PROMPT_TEXT_CAPACITY];
    WideChar pointSize[PROMPT_TEXT_CAPACITY];
};

// Fills the buffers and points texts at them.  A text the module lacks is empty.
void loadPromptTexts(PromptTextBuffers *buffers, PromptTexts *texts);
