// The gateway credentials of brenvale-connect, from the command line and a
// password file.  Without them the library's own prompt asks on the terminal.
#pragma once

#include <stddef.h>

#include <string>

// The library keeps at most 260 letters of scrambled text: 130 password bytes.
constexpr size_t STORED_PASSWORD_MAX = 130;

// A password in a fixed buffer, wiped when it goes, whatever path it takes:
// it is never copied into memory that is freed unwiped.  Room for the longest
// password and its line end, so a longer first line is seen to be longer.
struct SecretLine {
    char bytes[STORED_PASSWORD_MAX + 3];
    size_t length = 0;

    SecretLine() = default;
    SecretLine(const SecretLine &) = delete;
    SecretLine &operator=(const SecretLine &) = delete;
    ~SecretLine();
};

// Reads the first line of path (without its line end) into password.  A
// regular file that group or others may read is used all the same, with a
// warning naming it and its mode.
bool readPasswordFile(const std::string &path, SecretLine *password, std::string *warning,
                      std::string *error);

// Hands the user name and the password, scrambled, to the library's store.
bool storeCredentials(const std::string &user, const SecretLine &password, std::string *error);
