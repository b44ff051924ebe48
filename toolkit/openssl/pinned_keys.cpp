// Public-key pins: the base64 SHA-256 of a server certificate's DER
// SubjectPublicKeyInfo, "sha256//BASE64" each, ';' between them.  A pin is
// checked once the chain and the name have passed, so it narrows whom the
// client trusts and never widens it.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "base64.h"
#include "certificate_text.h"
#include "failure_reason.h"
#include "peer_checks.h"
#include "records.h"

namespace {

constexpr char PIN_PREFIX[] = "sha256//";
constexpr size_t PIN_PREFIX_LENGTH = sizeof PIN_PREFIX - 1;
constexpr size_t PIN_TEXT_LENGTH = 44;  // base64 of 32 bytes, padding included

struct Pin {
    unsigned char digest[SHA256_DIGEST_LENGTH];
};

std::mutex guard;
std::vector<Pin> pins;

// One "sha256//BASE64" of exactly one SHA-256 digest.
bool parsePin(const char *text, size_t length, Pin *pin) {
    if (length != PIN_PREFIX_LENGTH + PIN_TEXT_LENGTH || memcmp(text, PIN_PREFIX, PIN_PREFIX_LENGTH) != 0)
        return false;
    const char *encoded = text + PIN_PREFIX_LENGTH;
    if (encoded[PIN_TEXT_LENGTH - 1] != '=' || encoded[PIN_TEXT_LENGTH - 2] == '=') return false;
    unsigned char decoded[PIN_TEXT_LENGTH];
    // The decoder counts the padding's bytes too: 33 for 32 bytes and one '='.
    if (EVP_DecodeBlock(decoded, (const unsigned char *)encoded, (int)PIN_TEXT_LENGTH) != 33)
        return false;
    memcpy(pin->digest, decoded, sizeof pin->digest);
    return true;
}

bool parsePins(const char *list, std::vector<Pin> *parsed) {
    for (const char *at = list;;) {
        const char *end = strchr(at, ';');
        size_t length = end != nullptr ? (size_t)(end - at) : strlen(at);
        Pin pin;
        if (!parsePin(at, length, &pin)) return false;
        parsed->push_back(pin);
        if (end == nullptr) return true;
        at = end + 1;
    }
}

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
    if (pins.empty()) return true;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (!keyDigest(certificate, digest)) {
        failureReasonSet("the server's public key could not be read to compare it with the pins");
        return false;
    }
    for (const Pin &pin : pins)
        if (memcmp(pin.digest, digest, sizeof digest) == 0) return true;
    // The server's own pin, so a changed key can be told from a wrong pin.
    char own[PIN_TEXT_LENGTH + 1];
    base64Encode(digest, sizeof digest, own);
    char subject[256] = "";
    certificateNameText(X509_get_subject_name(certificate), subject, sizeof subject);
    failureReasonSet("the public key of %s is sha256//%s, which matches none of the %zu pinned keys",
                     subject[0] ? subject : "the server's certificate", own, pins.size());
    return false;
}

extern "C" __attribute__((visibility("default"))) int32_t BV_CALL varnexSetPinnedKeys(const char *list) {
    std::vector<Pin> parsed;
    if (list != nullptr && list[0] != 0 && !parsePins(list, &parsed)) return VARNEX_REFUSED_ARGUMENT;
    std::lock_guard<std::mutex> held(guard);
    pins.swap(parsed);
    peerChecksChanged();
    return TK_OK;
}
