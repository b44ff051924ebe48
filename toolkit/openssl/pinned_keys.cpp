// Public-key pins, checked once the chain and the name have passed, so they
// narrow whom the client trusts and never widen it.  The list's rules are
// pin_list.h's; here is only the digest of an OpenSSL certificate's key.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <mutex>

#include "certificate_text.h"
#include "peer_checks.h"
#include "pin_list.h"
#include "records.h"

namespace {

std::mutex guard;
PinList pins;

bool keyDigest(X509 *certificate, unsigned char *digest) {
    unsigned char *encoded = nullptr;
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &encoded);
    bool made = length > 0 && SHA256(encoded, (size_t)length, digest) != nullptr;
    OPENSSL_free(encoded);
    return made;
}

}  // namespace

bool pinnedKeyMatches(X509 *certificate) {
    std::lock_guard<std::mutex> held(guard);
    if (pins.count == 0) return true;
    unsigned char digest[PIN_DIGEST_SIZE];  // SHA-256
    bool read = keyDigest(certificate, digest);
    char subject[256] = "";
    certificateNameText(X509_get_subject_name(certificate), subject, sizeof subject);
    return pinListAccepts(&pins, read ? digest : nullptr, subject);
}

extern "C" __attribute__((visibility("default"))) int32_t BV_CALL varnexSetPinnedKeys(const char *list) {
    PinList parsed;
    if (!pinListParse(list, &parsed, nullptr, 0)) return VARNEX_REFUSED_ARGUMENT;
    std::lock_guard<std::mutex> held(guard);
    pins = parsed;
    peerChecksChanged();
    return TK_OK;
}
