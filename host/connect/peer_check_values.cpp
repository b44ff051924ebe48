#include "peer_check_values.h"

#include <ctype.h>
#include <strings.h>

namespace {

constexpr char STORE_PREFIX[] = "CurrentUser\\MY\\";
constexpr size_t STORE_PREFIX_LENGTH = sizeof STORE_PREFIX - 1;
constexpr size_t THUMBPRINT_LENGTH = 40;  // SHA-1 in hex
constexpr char PIN_PREFIX[] = "sha256//";
constexpr size_t PIN_BASE64_LENGTH = 44;  // 32 bytes

bool allHex(const std::string &text) {
    for (char c : text)
        if (!isxdigit((unsigned char)c)) return false;
    return true;
}

bool base64Pin(const std::string &text) {
    if (text.size() != PIN_BASE64_LENGTH || text.back() != '=') return false;
    for (size_t i = 0; i + 1 < text.size(); i++)
        if (!isalnum((unsigned char)text[i]) && text[i] != '+' && text[i] != '/') return false;
    return true;
}

}  // namespace

bool certificateStoreThumbprint(const std::string &value, std::string *thumbprint) {
    thumbprint->clear();
    bool storeForm = value.size() > STORE_PREFIX_LENGTH &&
                     strncasecmp(value.c_str(), STORE_PREFIX, STORE_PREFIX_LENGTH) == 0;
    if (!storeForm) {
        // Another store location or store name is not a file name either.
        bool otherStore = strncasecmp(value.c_str(), "CurrentUser\\", 12) == 0 ||
                          strncasecmp(value.c_str(), "LocalMachine\\", 13) == 0;
        return !otherStore;
    }
    std::string digits = value.substr(STORE_PREFIX_LENGTH);
    if (digits.size() != THUMBPRINT_LENGTH || !allHex(digits)) return false;
    *thumbprint = digits;
    return true;
}

std::string pinListFault(const std::string &list) {
    if (list.empty()) return "an empty list";
    size_t start = 0;
    for (;;) {
        size_t end = list.find(';', start);
        std::string pin = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (pin.compare(0, sizeof PIN_PREFIX - 1, PIN_PREFIX) != 0)
            return "'" + pin + "' does not begin with sha256//";
        if (!base64Pin(pin.substr(sizeof PIN_PREFIX - 1)))
            return "'" + pin + "' is not 44 characters of base64 after sha256//";
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

