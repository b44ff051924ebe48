// Where the dialog stand-in shows itself and reads keys: the controlling
// terminal, in raw mode without echo, or the test script that stands in
// for it (posixScriptDialogInput).
#pragma once

#include <stdint.h>
#include <termios.h>

struct DialogConsole {
    int fd;          // the terminal; -1 when scripted
    bool scripted;
    bool rawMode;    // the terminal's settings are to be restored
    struct termios saved;
    int32_t pushedBack;  // a byte read ahead and given back, or -1
};

// False when there is no terminal to show a dialog on (and no script).
bool consoleOpen(DialogConsole *console);
// Restores the terminal's settings and closes it.
void consoleClose(DialogConsole *console);

// The next byte typed, or -1 when the input has ended.
int32_t consoleReadByte(DialogConsole *console);
// Gives one byte back, to be read again next.
void consoleUnread(DialogConsole *console, int32_t byte);
// Whether a byte arrives within waitMs (a script's bytes are always there).
bool consoleByteWaiting(DialogConsole *console, int32_t waitMs);

void consoleWrite(DialogConsole *console, const char *bytes, uint32_t length);
void consoleWriteText(DialogConsole *console, const char *text);
