#include "proxy_credentials.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "brenvale.h"
#include "password_scrambler.h"

namespace {

// The library keeps at most 260 letters of scrambled text: 130 password bytes.
constexpr size_t STORED_PASSWORD_MAX = 130;
constexpr size_t STORED_USER_MAX = 260;

// One line from the terminal; false at its end.
bool readTerminalLine(int terminal, std::string *line) {
    line->clear();
    char c = 0;
    for (;;) {
        ssize_t got = read(terminal, &c, 1);
        if (got <= 0) return !line->empty();
        if (c == '\n') return true;
        if (c != '\r') line->push_back(c);
    }
}

void say(int terminal, const std::string &text) {
    if (write(terminal, text.data(), text.size()) < 0) {
        // Nothing to do: the question is asked all the same.
    }
}

bool readHidden(int terminal, std::string *line) {
    termios saved{};
    bool canHide = tcgetattr(terminal, &saved) == 0;
    if (canHide) {
        termios quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(terminal, TCSAFLUSH, &quiet);
    }
    bool got = readTerminalLine(terminal, line);
    if (canHide) tcsetattr(terminal, TCSAFLUSH, &saved);
    say(terminal, "\n");
    return got;
}

}  // namespace

bool readPasswordFile(const std::string &path, std::string *password, std::string *error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read the password file " + path;
        return false;
    }
    std::getline(file, *password);
    if (!password->empty() && password->back() == '\r') password->pop_back();
    return true;
}

bool storeCredentials(const std::string &user, const std::string &password, std::string *error) {
    if (user.size() > STORED_USER_MAX || password.size() > STORED_PASSWORD_MAX) {
        *error = "the user name may have at most 260 characters and the password at most 130";
        return false;
    }
    std::vector<char> scrambled(2 * password.size() + 1);
    if (scrambleHostPassword((const uint8_t *)password.data(), (uint32_t)password.size(),
                             scrambled.data(), (uint32_t)scrambled.size()) < 0) {
        *error = "the password cannot be scrambled";
        return false;
    }
    SSLSetCredentials(user.c_str(), scrambled.data());
    memset(scrambled.data(), 0, scrambled.size());
    return true;
}

bool askCredentialsOnTerminal(const std::string &gateway, std::string *user, std::string *password) {
    int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (terminal < 0) return false;
    say(terminal, "The gateway " + gateway + " asks for credentials.\n");
    bool answered = true;
    if (user->empty()) {
        say(terminal, "User name: ");
        answered = readTerminalLine(terminal, user) && !user->empty();
    }
    if (answered) {
        say(terminal, "Password: ");
        answered = readHidden(terminal, password);
    }
    close(terminal);
    return answered;
}
