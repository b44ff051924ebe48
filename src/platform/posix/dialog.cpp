// Modal dialogs from an in-memory template, shown on the controlling
// terminal.  The dialog procedure gets WM_INITDIALOG, then WM_COMMAND with
// IDOK or IDCANCEL as the person confirms or cancels, until it ends the
// dialog; the value it ends with is the result.  Without a terminal no dialog
// can be shown and the result is -1.
#include <stdlib.h>
#include <string.h>

#include "brenvale_posix.h"
#include "platform/posix/dialog_running.h"
#include "platform/posix/dialog_utf8.h"

namespace {

constexpr intptr_t DIALOG_FAILED = -1;

RunningDialog *innermost = nullptr;

RunningDialog *findRunning(void *dialog) {
    for (RunningDialog *running = innermost; running != nullptr; running = running->outer)
        if (running == dialog) return running;
    return nullptr;
}

// Edit boxes start with their template text.
bool createEditBoxes(RunningDialog *dialog) {
    uint32_t count = dialog->parsed.controlCount;
    if (count == 0) return true;
    dialog->boxes = (EditBox **)calloc(count, sizeof(EditBox *));
    if (dialog->boxes == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const DialogControlEntry &control = dialog->parsed.controls[i];
        if (!posixDialogControlIs(control, DIALOG_CLASS_ATOM_EDIT)) continue;
        EditBox *box = (EditBox *)calloc(1, sizeof(EditBox));
        if (box == nullptr) return false;
        dialog->boxes[i] = box;
        if (!control.text.isOrdinal)
            box->length = dialogTextToUtf8(control.text, box->text, EDIT_TEXT_CAPACITY);
    }
    return true;
}

// Edit boxes may hold a typed password: wiped before their memory goes back.
void destroy(RunningDialog *dialog) {
    if (dialog->boxes != nullptr) {
        for (uint32_t i = 0; i < dialog->parsed.controlCount; ++i) {
            if (dialog->boxes[i] == nullptr) continue;
            explicit_bzero(dialog->boxes[i], sizeof(EditBox));
            free(dialog->boxes[i]);
        }
        free(dialog->boxes);
    }
    posixReleaseDialogTemplate(&dialog->parsed);
    free(dialog);
}

int32_t findControl(const RunningDialog *dialog, int32_t controlId) {
    for (uint32_t i = 0; i < dialog->parsed.controlCount; ++i)
        if (dialog->parsed.controls[i].id == (uint16_t)controlId) return (int32_t)i;
    return -1;
}

void runDialog(RunningDialog *dialog, DialogConsole *console, DialogProc procedure) {
    while (!dialog->ended) {
        DialogOutcome outcome = showDialog(dialog, console);
        uintptr_t command = outcome == DIALOG_CONFIRMED ? DIALOG_IDOK : DIALOG_IDCANCEL;
        procedure(dialog, WM_COMMAND, command, 0);
        // With the input gone a dialog its procedure keeps open cannot go on.
        if (!dialog->ended && outcome == DIALOG_INPUT_ENDED) {
            dialog->ended = true;
            dialog->result = DIALOG_FAILED;
        }
    }
}

}  // namespace

intptr_t posixDialogBoxIndirect(void *, const void *dialogTemplate, void *, DialogProc procedure,
                                intptr_t initParam) {
    if (dialogTemplate == nullptr || procedure == nullptr) return DIALOG_FAILED;
    RunningDialog *dialog = (RunningDialog *)calloc(1, sizeof(RunningDialog));
    if (dialog == nullptr) return DIALOG_FAILED;
    DialogConsole console;
    if (posixParseDialogTemplate(dialogTemplate, &dialog->parsed) != 0 ||
        !createEditBoxes(dialog) || !consoleOpen(&console)) {
        destroy(dialog);
        return DIALOG_FAILED;
    }
    dialog->outer = innermost;
    innermost = dialog;
    procedure(dialog, WM_INITDIALOG, 0, initParam);
    runDialog(dialog, &console, procedure);
    consoleClose(&console);
    innermost = dialog->outer;
    intptr_t result = dialog->result;
    destroy(dialog);
    return result;
}

int32_t posixEndDialog(void *dialog, intptr_t result) {
    RunningDialog *running = findRunning(dialog);
    if (running == nullptr) return 0;
    running->ended = true;
    running->result = result;
    return 1;
}

uint32_t posixGetDialogItemText(void *dialog, int32_t controlId, char *buffer, int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    buffer[0] = 0;
    RunningDialog *running = findRunning(dialog);
    int32_t index = running != nullptr ? findControl(running, controlId) : -1;
    if (index < 0) return 0;
    const EditBox *box = running->boxes != nullptr ? running->boxes[index] : nullptr;
    if (box == nullptr) {
        const DialogText &text = running->parsed.controls[index].text;
        return text.isOrdinal ? 0 : dialogTextToUtf8(text, buffer, (uint32_t)capacity);
    }
    // Cut to the room left, never inside a character.
    uint32_t length = utf8CutLength(box->text, box->length, (uint32_t)capacity - 1);
    memcpy(buffer, box->text, length);
    buffer[length] = 0;
    return length;
}
