// The gateway credentials of brenvale-connect, from the command line and a
// password file.  Without them the library's own prompt asks on the terminal.
#pragma once

#include <string>

// Reads the first line of path (without its line end) into password.
bool readPasswordFile(const std::string &path, std::string *password, std::string *error);

// Hands the user name and the password, scrambled, to the library's store.
bool storeCredentials(const std::string &user, const std::string &password, std::string *error);
