// The credential prompt shown for real by the Win32 dialog manager, through
// brenvale.dll behind the fake VARNEX_B.dll, whose table hands over the
// prompt the library registered.  One case per run:
//   no-display  without a display the prompt gives -1 (the dialog manager
//               cannot show it)
//   ok          kinds 4 and 5 with the store prefilled: the fields start
//               empty; the typed answers come back and replace the store
//   cancel      the same request cancelled: no answer, the store unchanged
//   message     the message-only form: one OK button, result 0
// For the shown cases the dialog is driven from outside (dialog_test.sh,
// with xdotool): once it is up, the window's id is written to the file named
// by the second argument.  Prints what it checks; exits with the failures.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "brenvale.h"
#include "brenvale_toolkit.h"
#include "fake_toolkit.h"
#include "password_scrambler.h"

namespace {

int failures = 0;

void check(bool ok, const char *what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    failures += ok ? 0 : 1;
}

WideChar *BV_CALL allocateAnswer(uint32_t characters) {
    return (WideChar *)calloc(characters, sizeof(WideChar));
}

std::string scrambled(const char *password) {
    char out[600] = {};
    scrambleHostPassword((const uint8_t *)password, (uint32_t)strlen(password), out, sizeof out);
    return out;
}

std::u16string text(const WideChar *wide) {
    return wide == nullptr ? u"<none>" : std::u16string((const char16_t *)wide);
}

struct Store {
    std::string user, password;
};

// A get is a take: the store is read, then set back as it was.
Store readStore() {
    char user[300] = {}, password[600] = {};
    SSLGetCredentials(user, sizeof user, password, sizeof password);
    SSLSetCredentials(user, password);
    return {user, password};
}

// Writes the dialog's window handle once it is shown, for the driving script.
DWORD WINAPI announceDialog(LPVOID path) {
    for (int tries = 0; tries < 3000; ++tries) {
        HWND dialog = FindWindowW(L"#32770", L"Enter Credentials");
        if (dialog != nullptr && IsWindowVisible(dialog)) {
            Sleep(200);  // let it paint before it is photographed
            FILE *flag = fopen((const char *)path, "w");
            if (flag != nullptr) {
                fprintf(flag, "%p\n", (void *)dialog);
                fclose(flag);
            }
            return 0;
        }
        Sleep(10);
    }
    return 1;
}

int32_t ask(const char16_t *message, uint32_t count, CredentialItem *items, const char *flagPath) {
    if (flagPath != nullptr) CreateThread(nullptr, 0, announceDialog, (LPVOID)flagPath, 0, nullptr);
    return fakeToolkit().prompt((const WideChar *)message, count, items, allocateAnswer);
}

}  // namespace

int main(int argc, char **argv) {
    std::string which = argc > 1 ? argv[1] : "";
    const char *flagPath = argc > 2 ? argv[2] : nullptr;
    int32_t cell = 0;
    if (SSLEnsureStarted(&cell, 0, 5000, nullptr) != 0 || fakeToolkit().prompt == nullptr) {
        printf("FAILED: the library did not start behind the fake toolkit\n");
        return 1;
    }
    SSLSetCredentials("olduser", scrambled("oldpass").c_str());
    CredentialItem items[] = {{4, (const WideChar *)u"User name:", nullptr},
                              {5, (const WideChar *)u"Password:", nullptr}};

    if (which == "no-display") {
        DWORD started = GetTickCount();
        int32_t result = ask(nullptr, 2, items, nullptr);
        printf("the prompt returned %d after %lu ms\n", result, (unsigned long)(GetTickCount() - started));
        check(result == -1, "without a display the prompt gives -1");
        check(items[0].answer == nullptr && items[1].answer == nullptr, "nothing is answered");
        Store store = readStore();
        check(store.user == "olduser" && store.password == scrambled("oldpass"), "the store is unchanged");
    } else if (which == "ok") {
        int32_t result = ask(nullptr, 2, items, flagPath);
        check(result == 2, "OK answers both items");
        check(text(items[0].answer) == u"carol", "the typed user name is the answer");
        check(text(items[1].answer) == u"xyzzy", "the typed password is the answer");
        Store store = readStore();
        check(store.user == "carol", "the typed user name is stored");
        check(store.password == scrambled("xyzzy"), "the typed password is stored scrambled");
    } else if (which == "cancel") {
        int32_t result = ask(nullptr, 2, items, flagPath);
        check(result == 0, "Cancel gives 0");
        check(items[0].answer == nullptr && items[1].answer == nullptr, "nothing is answered");
        Store store = readStore();
        check(store.user == "olduser" && store.password == scrambled("oldpass"), "the store is unchanged");
    } else if (which == "message") {
        int32_t result = ask(u"The relay refused the credentials", 0, items, flagPath);
        check(result == 0, "the message-only dialog gives 0");
    } else {
        printf("usage: brenvale_dialog_check no-display|ok|cancel|message [flag file]\n");
        return 2;
    }
    return failures;
}
