/*
 * Turns a password file's first line into a SecretLine, then scrambles that and gives it with the
 * user name to the library. Both steps return false with the error text set when they fail. The
 * plain bytes are wiped with their SecretLine, the scrambled ones before the second step returns.
 */
#include "proxy_credentials.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "brenvale.h"
#include "client_platform.h"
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

// Reads until the first line end, the end of the file or a full buffer.
bool readFirstLine(int descriptor, SecretLine *line) {
    size_t filled = 0;
    for (;;) {
        const void *end = memchr(line->bytes, '\n', filled);
        if (end != nullptr) {
            filled = (size_t)((const char *)end - line->bytes);
            break;
        }
        // 133 bytes without a newline end the read here. Even with a final '\r' dropped, 132 are
        // left, over the limit of 130, so the caller refuses the line instead of using a cut
        // password.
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

SecretLine::~SecretLine() { wipeSecret(bytes, sizeof bytes); }

bool readPasswordFile(const std::string &path, SecretLine *password, std::string *warning,
                      std::string *error) {
    OpenFile file{openPasswordFile(path)};
    // Held locally, so the caller's warning is written only when the password was accepted.
    std::string exposure;
    if (file.descriptor < 0 || !passwordFileExposure(file.descriptor, path, &exposure) ||
        !readFirstLine(file.descriptor, password)) {
        *error = "cannot read the password file " + path + ": " + strerror(errno);
        return false;
    }
    if (password->length > STORED_PASSWORD_MAX) {
        *error = "the password in " + path + " is longer than 130 bytes";
        return false;
    }
    if (!exposure.empty()) *warning = exposure;
    return true;
}

bool storeCredentials(const std::string &user, const SecretLine &password, std::string *error) {
    if (user.size() > STORED_USER_MAX) {
        *error = "the user name may have at most 260 characters";
        return false;
    }
    // Two letters for each password byte and a closing null: 130 bytes take 261.
    char scrambled[2 * STORED_PASSWORD_MAX + 1];
    bool scrambledWell = scrambleHostPassword((const uint8_t *)password.bytes,
                                              (uint32_t)password.length, scrambled,
                                              sizeof scrambled) >= 0;
    if (scrambledWell) SSLSetCredentials(user.c_str(), scrambled);
    // Wiped on both outcomes, before either return.
    wipeSecret(scrambled, sizeof scrambled);
    if (!scrambledWell) *error = "the password cannot be scrambled";
    return scrambledWell;
}
