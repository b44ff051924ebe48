// The dialog's terminal, or the script that replaces it in tests.  The
// terminal is put in raw mode so the stand-in sees every key (Escape, Enter,
// Backspace) and echoes only what it chooses; its settings come back on
// every path.
#include "platform/posix/dialog_console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "brenvale_posix.h"

namespace {

constexpr const char *TERMINAL_PATH = "/dev/tty";
constexpr uint32_t TRANSCRIPT_CAPACITY = 65536;

// One script serves the whole process: next is not reset when a console opens, so successive and
// nested dialogs draw their keys from the same sequence and append to the same transcript.
struct Script {
    bool active;
    char *keys;  // from malloc; null with length 0 for an empty script
    uint32_t length;
    uint32_t next;
    char transcript[TRANSCRIPT_CAPACITY];
    uint32_t transcriptLength;
};

Script script;

void setRawMode(DialogConsole *console) {
    // When the settings can't be read, rawMode stays false, so consoleClose does not write back
    // settings that were never saved.
    if (tcgetattr(console->fd, &console->saved) != 0) return;
    struct termios raw = console->saved;
    // Without ISIG, Ctrl-C arrives as byte 0x03 for the dialog to handle instead of raising a
    // signal while the terminal is raw. Without ICRNL, Enter arrives as 0x0D.
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IXON);
    // A read blocks until one byte is there, so a read of 0 bytes means the input has ended.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    console->rawMode = tcsetattr(console->fd, TCSANOW, &raw) == 0;
}

}  // namespace

int32_t posixScriptDialogInput(const char *keys, uint32_t length) {
    free(script.keys);
    script.keys = nullptr;
    script.length = 0;
    script.next = 0;
    script.transcriptLength = 0;
    script.transcript[0] = 0;
    // A non-null keys with length 0 still activates the script; its first read then returns -1. A
    // null keys turns scripting off.
    script.active = keys != nullptr;
    if (keys == nullptr || length == 0) return 0;
    script.keys = (char *)malloc(length);
    // Without room for the keys the script is empty: the next dialog is cancelled.
    if (script.keys == nullptr) return -1;
    memcpy(script.keys, keys, length);
    script.length = length;
    return 0;
}

uint32_t posixDialogTranscript(char *buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) return script.transcriptLength;
    // One byte is kept for the zero: a 12-byte transcript with capacity 5 gives 4 bytes and
    // returns 4. Only the call without a buffer returns the full length.
    uint32_t length = script.transcriptLength < capacity - 1 ? script.transcriptLength : capacity - 1;
    memcpy(buffer, script.transcript, length);
    buffer[length] = 0;
    return length;
}

bool consoleOpen(DialogConsole *console) {
    memset(console, 0, sizeof *console);
    // Both need -1 after the memset: 0 is a valid descriptor that consoleClose would close, and a
    // pushedBack of 0 would be read as a typed byte.
    console->fd = -1;
    console->pushedBack = -1;
    if (script.active) {
        console->scripted = true;
        return true;
    }
    console->fd = open(TERMINAL_PATH, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (console->fd < 0) return false;
    setRawMode(console);
    return true;
}

void consoleClose(DialogConsole *console) {
    // Covers a scripted console and a second close, since fd is -1 in both cases.
    if (console->fd < 0) return;
    if (console->rawMode) tcsetattr(console->fd, TCSANOW, &console->saved);
    close(console->fd);
    console->fd = -1;
}

int32_t consoleReadByte(DialogConsole *console) {
    // The byte given back comes before either source, so order is kept for scripts and terminals
    // alike.
    if (console->pushedBack >= 0) {
        int32_t byte = console->pushedBack;
        console->pushedBack = -1;
        return byte;
    }
    if (console->scripted)
        return script.next < script.length ? (uint8_t)script.keys[script.next++] : -1;
    for (;;) {
        unsigned char byte = 0;
        ssize_t got = read(console->fd, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && errno == EINTR) continue;
        return -1;
    }
}

// There is a single slot, so a second byte given back before a read replaces the first. Giving
// back -1 leaves the slot empty.
void consoleUnread(DialogConsole *console, int32_t byte) { console->pushedBack = byte; }

bool consoleByteWaiting(DialogConsole *console, int32_t waitMs) {
    if (console->pushedBack >= 0) return true;
    if (console->scripted) return script.next < script.length;
    struct pollfd waiting = {console->fd, POLLIN, 0};
    return poll(&waiting, 1, waitMs) == 1 && (waiting.revents & POLLIN) != 0;
}

void consoleWrite(DialogConsole *console, const char *bytes, uint32_t length) {
    if (console->scripted) {
        // The last byte of the transcript is reserved for its zero. With 65530 bytes stored, room
        // is 5, so a 9-byte write keeps 5 and drops the rest without an error.
        uint32_t room = TRANSCRIPT_CAPACITY - 1 - script.transcriptLength;
        uint32_t kept = length < room ? length : room;
        memcpy(script.transcript + script.transcriptLength, bytes, kept);
        script.transcriptLength += kept;
        script.transcript[script.transcriptLength] = 0;
        return;
    }
    while (length > 0) {
        ssize_t put = write(console->fd, bytes, length);
        if (put < 0 && errno == EINTR) continue;
        // A short write continues with the remaining bytes; any error but an interruption drops
        // them, and the caller is not told.
        if (put <= 0) return;
        bytes += put;
        length -= (uint32_t)put;
    }
}

void consoleWriteText(DialogConsole *console, const char *text) {
    consoleWrite(console, text, (uint32_t)strlen(text));
}
