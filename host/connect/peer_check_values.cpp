#include "peer_check_values.h"

#include <ctype.h>
#include <strings.h>

#include "pin_list.h"

namespace {

constexpr char STORE_PREFIX[] = "CurrentUser\\MY\\";
constexpr size_t STORE_PREFIX_LENGTH = sizeof STORE_PREFIX - 1;
constexpr size_t THUMBPRINT_LENGTH = 40;  // SHA-1 in hex

bool allHex(const std::string &text) {
    for (char c : text)
        if (!isxdigit((unsigned char)c)) return false;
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
    PinList parsed;
    char fault[PIN_FAULT_SIZE];
    return pinListParse(list.c_str(), &parsed, fault, sizeof fault) ? "" : fault;
}
