// A local name bound for a relay gateway still goes to the gateway.  The
// upper lookup answers "localhost" and this machine's own name from the
// local resolver instead of recording them, and it compares them exactly, so
// the client records the same name in the other letter case: a DNS name is
// the same name in any case (RFC 4343), the gateway resolves it, and the
// entry behind the pseudo address is the library's own, left as recorded.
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

// The name in capitals, or in small letters when it has no small letter;
// "" when it has no letter at all.
std::string otherSpelling(const std::string &name) {
    bool hasSmall = false, hasLetter = false;
    for (char c : name) {
        hasSmall = hasSmall || islower((unsigned char)c);
        hasLetter = hasLetter || isalpha((unsigned char)c);
    }
    if (!hasLetter) return "";
    std::string spelling = name;
    for (char &c : spelling)
        c = (char)(hasSmall ? toupper((unsigned char)c) : tolower((unsigned char)c));
    return spelling;
}

bool firstAddress(const HostEntry *entry, uint8_t address[4]) {
    if (entry == nullptr || entry->addressList == nullptr || entry->addressList[0] == nullptr)
        return false;
    memcpy(address, entry->addressList[0], 4);
    return true;
}

// A pseudo address recorded for the name's other spelling, or false.  A
// second connection (credentials on a new one) finds the same entry.
bool otherSpellingAddress(const std::string &name, const SocketInterface &tls, uint8_t address[4]) {
    std::string spelling = otherSpelling(name);
    if (spelling.empty() || !firstAddress(tls.hostByName(spelling.c_str()), address)) return false;
    // Only a pseudo address stands for the name; a real one is no use here.
    const char *entry = tls.nameOfAddress != nullptr ? tls.nameOfAddress(address) : nullptr;
    return entry != nullptr && spelling == entry;
}

}  // namespace

int32_t destinationAddress(const ClientOptions &options, const SocketInterface &tls,
                           uint8_t address[4]) {
    if (options.mode == GatewayMode::Relay && resolvedAtOnce(options.host) &&
        otherSpellingAddress(options.host, tls, address))
        return 0;
    if (firstAddress(tls.hostByName(options.host.c_str()), address)) return 0;
    int32_t code = SSLGetLastError();
    return code != 0 ? code : ERR_GATEWAY_LOOKUP;
}
