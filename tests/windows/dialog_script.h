// Scripted keys for the real dialogs the tests' prompts show on Windows, the
// counterpart of the POSIX stand-in's posixScriptDialogInput: the next dialog
// of the calling thread is driven by these bytes through the dialog manager,
// and what it shows is written into a transcript of the same shape.
//   printable bytes (UTF-8)  typed into the field's edit box
//   Enter (\r)               next field; on the last field (or with none) OK
//   Escape                   Cancel; an escape sequence (arrows) is a key
//   Delete, Backspace        Backspace
//   end of the bytes         Cancel
// The dialog must be shown on a desktop, so these need a display.
#pragma once

#include <stdint.h>

// keys null stops the script; -1 when the keys could not be kept.
int32_t win32ScriptDialogInput(const char *keys, uint32_t length);
uint32_t win32DialogTranscript(char *buffer, uint32_t capacity);
