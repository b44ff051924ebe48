// What the toolkit says it is, with the version of the OpenSSL it runs on.
#include <openssl/crypto.h>

#include <string>

#include "records.h"

extern "C" __attribute__((visibility("default"))) const char *BV_CALL varnexDescription(void) {
    static const std::string description =
        std::string("brenvale toolkit over ") + OpenSSL_version(OPENSSL_VERSION);
    return description.c_str();
}
