// The gateway credentials of brenvale-connect: from the command line and a
// password file, or asked on the terminal.
#pragma once

#include <string>

// Reads the first line of path (without its line end) into password.
bool readPasswordFile(const std::string &path, std::string *password, std::string *error);

// Hands the user name and the password, scrambled, to the library's store.
bool storeCredentials(const std::string &user, const std::string &password, std::string *error);

// Asks on the controlling terminal for the user name (unless one is given)
// and the password, without echoing the password.  False when there is no
// terminal or the user gave nothing.
bool askCredentialsOnTerminal(const std::string &gateway, std::string *user, std::string *password);
