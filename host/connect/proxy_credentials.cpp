#include "proxy_credentials.h"

#include <string.h>

#include <fstream>
#include <vector>

#include "brenvale.h"
#include "password_scrambler.h"

namespace {

// The library keeps at most 260 letters of scrambled text: 130 password bytes.
constexpr size_t STORED_PASSWORD_MAX = 130;
constexpr size_t STORED_USER_MAX = 260;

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
