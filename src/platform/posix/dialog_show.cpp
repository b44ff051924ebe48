// The dialog on a terminal: the title, the buttons it offers, each static
// text, and each edit box beside the label before it.  An edit box's initial
// text is ready to be kept (Enter) or replaced (typing); masked boxes echo
// nothing.
#include <stdlib.h>
#include <string.h>

#include "platform/posix/dialog_running.h"
#include "platform/posix/dialog_utf8.h"

namespace {

constexpr int32_t ESCAPE_SEQUENCE_WAIT_MS = 30;
constexpr int32_t KEY_CTRL_C = 0x03;
constexpr int32_t KEY_CTRL_D = 0x04;
constexpr int32_t KEY_CTRL_H = 0x08;
constexpr int32_t KEY_TAB = 0x09;
constexpr int32_t KEY_NEWLINE = 0x0A;
constexpr int32_t KEY_RETURN = 0x0D;
constexpr int32_t KEY_CTRL_U = 0x15;
constexpr int32_t KEY_ESCAPE = 0x1B;
constexpr int32_t KEY_DELETE = 0x7F;
constexpr const char *MASKED_FILLED = "(filled in; type to replace) ";
constexpr const char *ERASE_ONE = "\b \b";

enum FieldResult { FIELD_NEXT, FIELD_CANCEL, FIELD_ENDED };

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Writes text with every control character but line breaks shown as '?'
// (C1 controls included), so no text can drive the terminal.  A bare line
// feed becomes a line break on a raw terminal.
void writeSafely(DialogConsole *console, const char *text, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t byte = (uint8_t)text[i];
        bool c1 = byte == 0xC2 && i + 1 < length && (uint8_t)text[i + 1] >= 0x80 &&
                  (uint8_t)text[i + 1] < 0xA0;
        if (c1) {
            consoleWrite(console, "?", 1);
            ++i;
        } else if (byte == '\n') {
            if (i == 0 || text[i - 1] != '\r') consoleWrite(console, "\r", 1);
            consoleWrite(console, "\n", 1);
        } else if ((byte < 0x20 && byte != '\r' && byte != '\t') || byte == 0x7F) {
            consoleWrite(console, "?", 1);
        } else {
            consoleWrite(console, text + i, 1);
        }
    }
}

void showText(DialogConsole *console, const DialogText &text) {
    uint32_t needed = dialogTextToUtf8(text, nullptr, 0);
    char *bytes = (char *)malloc(needed + 1);
    if (bytes == nullptr) return;
    uint32_t length = dialogTextToUtf8(text, bytes, needed + 1);
    writeSafely(console, bytes, length);
    free(bytes);
}

bool isEdit(const DialogControlEntry &control) {
    return posixDialogControlIs(control, DIALOG_CLASS_ATOM_EDIT);
}

// The buttons on one line, with the keys that press them.
void showButtons(const DialogTemplate &parsed, bool hasFields, DialogConsole *console) {
    bool any = false;
    const DialogText *cancel = nullptr;
    for (uint32_t i = 0; i < parsed.controlCount; ++i) {
        const DialogControlEntry &control = parsed.controls[i];
        if (!posixDialogControlIs(control, DIALOG_CLASS_ATOM_BUTTON)) continue;
        if (control.id == DIALOG_IDCANCEL) cancel = &control.text;
        consoleWriteText(console, any ? "  [ " : "[ ");
        showText(console, control.text);
        consoleWriteText(console, " ]");
        any = true;
    }
    consoleWriteText(console, hasFields ? "   (Enter: next field, OK after the last" : "   (Enter: OK");
    // Escape cancels even without a Cancel button, as it does on the platform.
    consoleWriteText(console, "; Esc: ");
    if (cancel != nullptr) showText(console, *cancel);
    else consoleWriteText(console, "close");
    consoleWriteText(console, ")\r\n");
}

uint32_t columns(const char *text, uint32_t length) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < length; ++i) count += isContinuation((uint8_t)text[i]) ? 0 : 1;
    return count;
}

void erase(DialogConsole *console, uint32_t count) {
    while (count-- > 0) consoleWriteText(console, ERASE_ONE);
}

void clearBox(EditBox *box, bool masked, DialogConsole *console) {
    if (!masked) erase(console, columns(box->text, box->length));
    explicit_bzero(box->text, sizeof box->text);
    box->length = 0;
}

void dropLastCharacter(EditBox *box, bool masked, DialogConsole *console) {
    if (box->length == 0) return;
    while (box->length > 0 && isContinuation((uint8_t)box->text[box->length - 1])) --box->length;
    if (box->length > 0) --box->length;
    explicit_bzero(box->text + box->length, sizeof box->text - box->length);
    if (!masked) erase(console, 1);
}

// An arrow or function key sends Escape, '[' or 'O', then parameters and a
// final byte; such a key is skipped, a lone Escape cancels.
bool skipEscapeSequence(DialogConsole *console) {
    if (!consoleByteWaiting(console, ESCAPE_SEQUENCE_WAIT_MS)) return false;
    int32_t next = consoleReadByte(console);
    if (next != '[' && next != 'O') {
        consoleUnread(console, next);
        return false;
    }
    for (;;) {
        int32_t byte = consoleReadByte(console);
        if (byte < 0 || (byte >= 0x40 && byte <= 0x7E)) return true;
    }
}

FieldResult editField(EditBox *box, bool masked, DialogConsole *console) {
    if (box->length > 0) {
        if (masked) consoleWriteText(console, MASKED_FILLED);
        else writeSafely(console, box->text, box->length);
    }
    bool selected = box->length > 0;  // the initial text goes at the first key
    for (;;) {
        int32_t key = consoleReadByte(console);
        if (key < 0 || key == KEY_CTRL_D) return FIELD_ENDED;
        if (key == KEY_RETURN || key == KEY_NEWLINE || key == KEY_TAB) return FIELD_NEXT;
        if (key == KEY_CTRL_C) return FIELD_CANCEL;
        if (key == KEY_ESCAPE) {
            if (skipEscapeSequence(console)) continue;
            return FIELD_CANCEL;
        }
        if (key == KEY_DELETE || key == KEY_CTRL_H) {
            if (selected) clearBox(box, masked, console);
            else dropLastCharacter(box, masked, console);
        } else if (key == KEY_CTRL_U) {
            clearBox(box, masked, console);
        } else if (key >= 0x20) {
            if (selected) clearBox(box, masked, console);
            if (box->length + 1 < EDIT_TEXT_CAPACITY) {
                box->text[box->length++] = (char)key;
                if (!masked) consoleWrite(console, box->text + box->length - 1, 1);
            }
        } else {
            continue;  // other control keys do nothing
        }
        selected = false;
    }
}

// A dialog without edit boxes waits for its button.
DialogOutcome waitForButton(DialogConsole *console) {
    for (;;) {
        int32_t key = consoleReadByte(console);
        if (key < 0 || key == KEY_CTRL_D) return DIALOG_INPUT_ENDED;
        if (key == KEY_RETURN || key == KEY_NEWLINE) return DIALOG_CONFIRMED;
        if (key == KEY_CTRL_C) return DIALOG_CANCELLED;
        if (key == KEY_ESCAPE && !skipEscapeSequence(console)) return DIALOG_CANCELLED;
    }
}

int32_t lastEditBox(const DialogTemplate &parsed) {
    int32_t last = -1;
    for (uint32_t i = 0; i < parsed.controlCount; ++i)
        if (isEdit(parsed.controls[i])) last = (int32_t)i;
    return last;
}

}  // namespace

DialogOutcome showDialog(RunningDialog *dialog, DialogConsole *console) {
    const DialogTemplate &parsed = dialog->parsed;
    consoleWriteText(console, "\r\n== ");
    showText(console, parsed.title);
    consoleWriteText(console, " ==\r\n");
    int32_t last = lastEditBox(parsed);
    showButtons(parsed, last >= 0, console);
    for (uint32_t i = 0; i < parsed.controlCount; ++i) {
        const DialogControlEntry &control = parsed.controls[i];
        if (posixDialogControlIs(control, DIALOG_CLASS_ATOM_STATIC)) {
            showText(console, control.text);
            bool labelsBox = i + 1 < parsed.controlCount && isEdit(parsed.controls[i + 1]);
            consoleWriteText(console, labelsBox ? " " : "\r\n");
        } else if (isEdit(control) && dialog->boxes[i] != nullptr) {
            bool masked = (control.style & DIALOG_EDIT_PASSWORD) != 0;
            FieldResult result = editField(dialog->boxes[i], masked, console);
            consoleWriteText(console, "\r\n");
            if (result == FIELD_CANCEL) return DIALOG_CANCELLED;
            if (result == FIELD_ENDED) return DIALOG_INPUT_ENDED;
            if ((int32_t)i == last) return DIALOG_CONFIRMED;
        }
    }
    return waitForButton(console);
}
