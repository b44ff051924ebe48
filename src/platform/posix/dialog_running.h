// A dialog the stand-in is showing: its parsed template and the text of
// each edit box.  The record's address is the dialog's handle.
#pragma once

#include <stdint.h>

#include "platform/posix/dialog_console.h"
#include "platform/posix/dialog_template.h"

// What an edit box holds; longer input is not taken.
constexpr uint32_t EDIT_TEXT_CAPACITY = 1024;

struct EditBox {
    char text[EDIT_TEXT_CAPACITY];  // UTF-8, zero-terminated
    uint32_t length;
};

struct RunningDialog {
    DialogTemplate parsed;
    EditBox **boxes;  // one per control, null where the control is no edit box
    bool ended;
    intptr_t result;
    RunningDialog *outer;  // the dialog this one was opened from, if any
};

enum DialogOutcome { DIALOG_CONFIRMED, DIALOG_CANCELLED, DIALOG_INPUT_ENDED };

// Shows the dialog on the console and lets the person fill its edit boxes.
// Enter on the last box (or on a dialog without boxes) confirms; Escape
// cancels; the end of the input ends it.
DialogOutcome showDialog(RunningDialog *dialog, DialogConsole *console);
