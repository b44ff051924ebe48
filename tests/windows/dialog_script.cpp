// The script runs inside the dialog's own message loop: a thread timer set
// with the keys fires once the dialog is up, and each key goes to the dialog
// as the dialog manager would get it (characters to the focused edit box,
// Enter and Escape through IsDialogMessage, fields reached with
// WM_NEXTDLGCTL, which selects the box's text as Tab does).
#include "dialog_script.h"

#include <ctype.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

constexpr UINT SCRIPT_POLL_MS = 10;
constexpr const char *MASKED_FILLED = "(filled in; type to replace) ";

// There is one script per process, because the timer callback takes no argument of its own. next
// is the first key byte not yet consumed, and timer is 0 when no script is waiting for a dialog.
struct Script {
    std::string keys;
    size_t next = 0;
    std::string transcript;
    UINT_PTR timer = 0;
};

Script script;

// The first conversion only measures, the second fills. Empty text returns early because the
// conversion call treats a length of 0 as an error.
std::string utf8(const std::wstring &text) {
    if (text.empty()) return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out((size_t)n, 0);
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), out.data(), n, nullptr, nullptr);
    return out;
}

// The extra character is room for the terminating zero. Resizing to the returned count drops it
// again: "OK" reads into 3 characters and ends as 2.
std::wstring windowText(HWND window) {
    std::wstring text((size_t)GetWindowTextLengthW(window) + 1, 0);
    text.resize((size_t)GetWindowTextW(window, text.data(), (int)text.size()));
    return text;
}

std::wstring className(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// FALSE ends the enumeration at the first visible dialog; without a match the caller's handle
// stays null.
BOOL CALLBACK findDialog(HWND window, LPARAM found) {
    if (className(window) == L"#32770" && IsWindowVisible(window)) {
        *(HWND *)found = window;
        return FALSE;
    }
    return TRUE;
}

// A key as the dialog's message loop hands it over.
void pressKey(HWND dialog, WPARAM key) {
    HWND focus = GetFocus();
    // Without a focused control the key is addressed to the dialog itself, so Enter and Escape
    // still reach IsDialogMessage.
    MSG message = {focus != nullptr ? focus : dialog, WM_KEYDOWN, key, 0, 0, {0, 0}};
    IsDialogMessageW(dialog, &message);
}

void typeCharacter(HWND edit, wchar_t character) { SendMessageW(edit, WM_CHAR, character, 1); }

// The UTF-8 sequence starting at the script's next byte, as one character.
wchar_t nextCharacter() {
    // The lead byte gives the length: 0xC3 starts two bytes, so C3 A9 is read as U+00E9. A
    // sequence cut off by the end of the script is taken as a single byte, which keeps next within
    // keys. The caller makes sure that a byte is left.
    const unsigned char lead = (unsigned char)script.keys[script.next];
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (script.next + length > script.keys.size()) length = 1;
    wchar_t wide[2] = {};
    MultiByteToWideChar(CP_UTF8, 0, script.keys.data() + script.next, (int)length, wide, 2);
    script.next += length;
    return wide[0];
}

// Running out of keys counts as a cancel, so a script that is too short closes the dialog instead
// of leaving it open.
enum FieldEnd { FIELD_NEXT, FIELD_CANCEL };

// Keys for one edit box until Enter, Escape or the end of the script.
FieldEnd typeField(HWND edit, bool masked) {
    while (script.next < script.keys.size()) {
        char key = script.keys[script.next];
        if (key == '\r') {
            ++script.next;
            return FIELD_NEXT;
        }
        if (key == 0x1b) {
            // Escape followed by '[' or 'O' is a terminal's arrow key, not a cancel. Everything up
            // to the first letter is skipped: ESC [ A gives VK_UP, and ESC [ 1 ; 5 C gives
            // VK_RIGHT.
            bool sequence = script.next + 1 < script.keys.size() &&
                            (script.keys[script.next + 1] == '[' || script.keys[script.next + 1] == 'O');
            if (!sequence) return FIELD_CANCEL;
            script.next += 2;
            while (script.next < script.keys.size() && !isalpha((unsigned char)script.keys[script.next]))
                ++script.next;
            char final = script.next < script.keys.size() ? script.keys[script.next++] : 0;
            WPARAM arrow = final == 'A' ? VK_UP : final == 'B' ? VK_DOWN : final == 'C' ? VK_RIGHT : VK_LEFT;
            SendMessageW(edit, WM_KEYDOWN, arrow, 1);
            continue;
        }
        if (key == 0x7f || key == 0x08) {
            ++script.next;
            typeCharacter(edit, VK_BACK);
            // Backs up, blanks the character and backs up again, as a terminal would. Masked
            // fields leave no trace of their keys in the transcript.
            if (!masked) script.transcript += "\b \b";
            continue;
        }
        // nextCharacter() moves next by one to four bytes, so the start is kept to echo exactly
        // the bytes consumed.
        size_t start = script.next;
        typeCharacter(edit, nextCharacter());
        if (!masked) script.transcript += script.keys.substr(start, script.next - start);
    }
    return FIELD_CANCEL;
}

struct Control {
    HWND window;
    std::wstring kind;
};

void runScript(HWND dialog) {
    // The controls are listed first because a label is recognised by looking at the control after
    // it.
    std::vector<Control> controls;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        controls.push_back({child, className(child)});
    script.transcript += "\r\n== " + utf8(windowText(dialog)) + " ==\r\n";
    std::string buttons;
    for (const Control &control : controls)
        if (_wcsicmp(control.kind.c_str(), L"Button") == 0)
            buttons += (buttons.empty() ? "[ " : "  [ ") + utf8(windowText(control.window)) + " ]";
    script.transcript += buttons + "\r\n";
    bool anyField = false;
    for (size_t i = 0; i < controls.size(); ++i) {
        if (_wcsicmp(controls[i].kind.c_str(), L"Static") != 0) continue;
        // A static text directly before an edit box is its label and shares its transcript line;
        // any other static text gets a line of its own.
        bool labelsBox = i + 1 < controls.size() && _wcsicmp(controls[i + 1].kind.c_str(), L"Edit") == 0;
        script.transcript += utf8(windowText(controls[i].window)) + (labelsBox ? " " : "\r\n");
        if (!labelsBox) continue;
        anyField = true;
        HWND edit = controls[i + 1].window;
        bool masked = (GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD) != 0;
        std::string initial = utf8(windowText(edit));
        script.transcript += masked ? (initial.empty() ? "" : MASKED_FILLED) : initial;
        // TRUE says that the first argument is a window handle. With the old text selected, the
        // first typed character replaces it.
        SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)edit, TRUE);
        FieldEnd end = typeField(edit, masked);
        script.transcript += "\r\n";
        if (end == FIELD_CANCEL) {
            pressKey(dialog, VK_ESCAPE);
            // Escape may already have ended the dialog, so its remaining controls are not touched.
            return;
        }
    }
    // The last field's Enter confirms; without fields the first key decides.
    if (!anyField) {
        bool confirmed = script.next < script.keys.size() && script.keys[script.next] == '\r';
        if (confirmed) ++script.next;
        pressKey(dialog, confirmed ? VK_RETURN : VK_ESCAPE);
        return;
    }
    pressKey(dialog, VK_RETURN);
}

void CALLBACK scriptTimer(HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), findDialog, (LPARAM)&dialog);
    // The dialog is not up yet; the timer keeps running and looks again at the next tick.
    if (dialog == nullptr) return;
    // Stopped before the script runs, so that messages handled meanwhile cannot start it a second
    // time.
    KillTimer(nullptr, script.timer);
    script.timer = 0;
    runScript(dialog);
}

}  // namespace

// Call this on the thread that will show the dialog: the timer fires in that thread's message
// loop, and only that thread's windows are searched. A pending timer is stopped before the reset,
// which would lose its id. Null keys just cancel the script and clear the transcript.
int32_t win32ScriptDialogInput(const char *keys, uint32_t length) {
    if (script.timer != 0) KillTimer(nullptr, script.timer);
    script = Script{};
    if (keys == nullptr) return 0;
    script.keys.assign(keys, length);
    script.timer = SetTimer(nullptr, 0, SCRIPT_POLL_MS, scriptTimer);
    return script.timer != 0 ? 0 : -1;
}

// A null buffer or zero capacity asks for the full length, without the terminating zero. Otherwise
// the text is cut to fit: 12 bytes into a capacity of 5 copies 4, adds the zero and returns 4.
uint32_t win32DialogTranscript(char *buffer, uint32_t capacity) {
    uint32_t length = (uint32_t)script.transcript.size();
    if (buffer == nullptr || capacity == 0) return length;
    if (length > capacity - 1) length = capacity - 1;
    memcpy(buffer, script.transcript.data(), length);
    buffer[length] = 0;
    return length;
}
