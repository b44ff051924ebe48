// The credential prompt's dialog, laid out at run time and written into one
// block in the platform's in-memory dialog template format (a header with a
// font, then one entry per control, texts in 16-bit characters).
#pragma once

#include <stdint.h>

#include "brenvale_toolkit.h"

// Control ids: the message, then label 20000 + 2k and edit box 20001 + 2k of field k.
constexpr uint16_t PROMPT_MESSAGE_ID = 19999;
constexpr uint16_t PROMPT_FIRST_LABEL_ID = 20000;
constexpr uint16_t PROMPT_FIRST_EDIT_ID = 20001;
constexpr uint16_t PROMPT_OK_ID = 1;      // IDOK
constexpr uint16_t PROMPT_CANCEL_ID = 2;  // IDCANCEL

constexpr uint32_t PROMPT_DIALOG_STYLE = 0x90C808C4;  // popup, caption, sysmenu, centred, modal frame, font, 3D
constexpr uint32_t PROMPT_STATIC_STYLE = 0x50000000;  // child, visible, left-aligned text
constexpr uint32_t PROMPT_EDIT_STYLE = 0x50810000;    // child, visible, border, tab stop, left
constexpr uint32_t PROMPT_EDIT_MASKED = 0x0020;       // ES_PASSWORD
constexpr uint32_t PROMPT_BUTTON_STYLE = 0x50010300;  // child, visible, tab stop, centred push button

constexpr uint16_t DIALOG_CLASS_BUTTON = 0x0080;
constexpr uint16_t DIALOG_CLASS_EDIT = 0x0081;
constexpr uint16_t DIALOG_CLASS_STATIC = 0x0082;

// The dialog's own texts, from the module's string table.
struct PromptTexts {
    const WideChar *title;
    const WideChar *okText;
    const WideChar *cancelText;
    const WideChar *fontFace;
    uint16_t pointSize;
};

// One labelled edit box.
struct PromptField {
    const WideChar *prompt;   // the label
    bool masked;              // the box hides what is typed
    const char *initialText;  // 8-bit text the box starts with; empty (or null) for none
};

// The template block from the platform allocator, or null when memory ran
// short (nothing then stays allocated).  *size receives the block's size, so
// the caller can wipe it: an initial text may be the plain password.
// withCancel is false only for a message-only dialog; message may be null.
void *buildPromptTemplate(const PromptTexts *texts, bool withCancel, const WideChar *message,
                          const PromptField *fields, uint32_t fieldCount, uint32_t *size);
