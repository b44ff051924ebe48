// A local name bound for a relay gateway gets a pseudo address of its own:
// the upper lookup records a spelling that differs from it in the case of one
// letter (names differing in case are separate entries), and the entry's text
// is then set back to the name as typed, through the table's own copy that
// nameOfAddress hands out.  Connect reads the entry, and the gateway is asked
// for the typed name.
#include "relay_destination.h"

#include <ctype.h>
#include <string.h>

#include <string>

#include "client_platform.h"

namespace {

// The names the upper lookup resolves at once instead of recording them.
bool resolvedAtOnce(const std::string &name) {
    return name == "localhost" || name == localHostName();
}

// The name with the case of its first letter turned, or "" when it has none.
std::string otherSpelling(const std::string &name) {
    std::string spelling = name;
    for (char &c : spelling) {
        if (!isalpha((unsigned char)c)) continue;
        c = (char)(islower((unsigned char)c) ? toupper((unsigned char)c) : tolower((unsigned char)c));
        return spelling;
    }
    return "";
}

bool firstAddress(const HostEntry *entry, uint8_t address[4]) {
    if (entry == nullptr || entry->addressList == nullptr || entry->addressList[0] == nullptr)
        return false;
    memcpy(address, entry->addressList[0], 4);
    return true;
}

// A pseudo address whose entry reads the typed name, or false.  Kept for
// the run: a second connection (credentials on a new one) reuses it rather
// than spending another entry.
bool typedNameAddress(const std::string &name, const SocketInterface &tls, uint8_t address[4]) {
    static std::string recoveredName;
    static uint8_t recovered[4];
    if (!recoveredName.empty() && recoveredName == name) {
        memcpy(address, recovered, 4);
        return true;
    }
    std::string spelling = otherSpelling(name);
    if (spelling.empty() || !firstAddress(tls.hostByName(spelling.c_str()), address)) return false;
    char *entry = tls.nameOfAddress != nullptr ? tls.nameOfAddress(address) : nullptr;
    if (entry == nullptr || spelling != entry) return false;
    memcpy(entry, name.data(), name.size());  // same length: the spelling's own bytes
    recoveredName = name;
    memcpy(recovered, address, 4);
    return true;
}

}  // namespace

int32_t destinationAddress(const ClientOptions &options, const SocketInterface &tls,
                           uint8_t address[4]) {
    if (options.mode == GatewayMode::Relay && resolvedAtOnce(options.host) &&
        typedNameAddress(options.host, tls, address))
        return 0;
    if (firstAddress(tls.hostByName(options.host.c_str()), address)) return 0;
    int32_t code = SSLGetLastError();
    return code != 0 ? code : ERR_GATEWAY_LOOKUP;
}
