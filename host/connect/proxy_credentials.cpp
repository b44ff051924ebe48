#include "proxy_credentials.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brenvale.h"
#include "password_scrambler.h"

namespace {

constexpr size_t STORED_USER_MAX = 260;

// Closes the file on every path out of the read.
struct OpenFile {
    int descriptor;
    ~OpenFile() {
        if (descriptor >= 0) close(descriptor);
    }
};

std::string modeWarning(const std::string &path, const struct stat &status) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", (unsigned)(status.st_mode & 07777));
    return "the password file " + path + " is readable by group or others (mode " + mode +
           "); chmod 600 it";
}

// Reads until the first line end, the end of the file or a full buffer.
bool readFirstLine(int descriptor, SecretLine *line) {
    size_t filled = 0;
    for (;;) {
        const void *end = memchr(line->bytes, '\n', filled);
        if (end != nullptr) {
            filled = (size_t)((const char *)end - line->bytes);
            break;
        }
        if (filled == sizeof line->bytes) break;
        ssize_t got = read(descriptor, line->bytes + filled, sizeof line->bytes - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        filled += (size_t)got;
    }
    if (filled > 0 && line->bytes[filled - 1] == '\r') --filled;
    line->length = filled;
    return true;
}

}  // namespace

SecretLine::~SecretLine() { explicit_bzero(bytes, sizeof bytes); }

bool readPasswordFile(const std::string &path, SecretLine *password, std::string *warning,
                      std::string *error) {
    OpenFile file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    struct stat status {};
    if (file.descriptor < 0 || fstat(file.descriptor, &status) != 0 ||
        !readFirstLine(file.descriptor, password)) {
        *error = "cannot read the password file " + path + ": " + strerror(errno);
        return false;
    }
    if (password->length > STORED_PASSWORD_MAX) {
        *error = "the password in " + path + " is longer than 130 bytes";
        return false;
    }
    if (S_ISREG(status.st_mode) && (status.st_mode & (S_IRGRP | S_IROTH)) != 0)
        *warning = modeWarning(path, status);
    return true;
}

bool storeCredentials(const std::string &user, const SecretLine &password, std::string *error) {
    if (user.size() > STORED_USER_MAX) {
        *error = "the user name may have at most 260 characters";
        return false;
    }
    char scrambled[2 * STORED_PASSWORD_MAX + 1];
    bool scrambledWell = scrambleHostPassword((const uint8_t *)password.bytes,
                                              (uint32_t)password.length, scrambled,
                                              sizeof scrambled) >= 0;
    if (scrambledWell) SSLSetCredentials(user.c_str(), scrambled);
    explicit_bzero(scrambled, sizeof scrambled);
    if (!scrambledWell) *error = "the password cannot be scrambled";
    return scrambledWell;
}
