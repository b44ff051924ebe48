// Names of cipher-suite groups and protocols, to numbers and back.  Only the
// ASCII letters fold; every unknown text or number maps to the last entry.
#include "brenvale.h"
#include "support/text.h"

int32_t BV_CALL SSLcipherstonum(const char *text) {
    if (text == nullptr) return 2;
    if (compareNoCase(text, "COM") == 0) return 0;
    if (compareNoCase(text, "GOV") == 0) return 1;
    return 2;
}

const char *BV_CALL SSLcipherstoname(int32_t group) {
    return group == 0 ? "COM" : group == 1 ? "GOV" : "ALL";
}

int32_t BV_CALL SSLprotocolstonum(const char *text) {
    if (text == nullptr) return 3;
    if (compareNoCase(text, "ssl") == 0) return 1;
    if (compareNoCase(text, "tls") == 0) return 2;
    return 3;
}

const char *BV_CALL SSLprotocolstoname(int32_t protocol) {
    return protocol == 1 ? "ssl" : protocol == 2 ? "tls" : "detect";
}
