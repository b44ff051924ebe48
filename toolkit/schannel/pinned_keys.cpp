// Public-key pins: the base64 SHA-256 of the server certificate's DER
// SubjectPublicKeyInfo, "sha256//BASE64[;sha256//BASE64...]".  A pin is
// checked after the chain and the name, never instead of them.
#include "process_choices.h"

#include <bcrypt.h>
#include <stdlib.h>
#include <string.h>

#include "failure_reason.h"

static bool base64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/' || c == '=';
}

// One pin of length characters: "sha256//" and 44 base64 characters that
// give 32 bytes.
static bool parsePin(const char *text, size_t length, uint8_t *hash) {
    static const char PREFIX[] = "sha256//";
    size_t prefix = sizeof PREFIX - 1;
    if (length != prefix + 44 || strncmp(text, PREFIX, prefix) != 0) return false;
    for (size_t i = prefix; i < length; i++)
        if (!base64Character(text[i])) return false;
    BYTE decoded[48];
    DWORD size = sizeof decoded;
    if (!CryptStringToBinaryA(text + prefix, 44, CRYPT_STRING_BASE64, decoded, &size, nullptr,
                              nullptr) ||
        size != 32)
        return false;
    memcpy(hash, decoded, 32);
    return true;
}

static int parsePins(const char *text, uint8_t (*pins)[32]) {
    int count = 0;
    for (const char *at = text;; count++) {
        const char *end = strchr(at, ';');
        size_t length = end != nullptr ? (size_t)(end - at) : strlen(at);
        if (count == PINS_MAX || !parsePin(at, length, pins[count])) return -1;
        if (end == nullptr) return count + 1;
        at = end + 1;
    }
}

extern "C" __declspec(dllexport) int32_t BV_CALL varnexSetPinnedKeys(const char *text) {
    uint8_t parsed[PINS_MAX][32];
    int count = text == nullptr || text[0] == 0 ? 0 : parsePins(text, parsed);
    if (count < 0) return VARNEX_REFUSED_ARGUMENT;
    choicesLock();
    memcpy(choices()->pins, parsed, sizeof parsed);
    choices()->pinCount = count;
    choicesUnlock();
    return TK_OK;
}

static bool sha256(const uint8_t *data, size_t length, uint8_t *digest) {
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return false;
    bool done = BCryptHash(provider, nullptr, 0, (PUCHAR)data, (ULONG)length, digest, 32) == 0;
    BCryptCloseAlgorithmProvider(provider, 0);
    return done;
}

// The key's hash: the SubjectPublicKeyInfo encoded again from the parts the
// platform decoded, which keep their DER bytes as they came.
static bool keyHash(const CERT_CONTEXT *certificate, uint8_t *digest) {
    BYTE *encoded = nullptr;
    DWORD size = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                             &certificate->pCertInfo->SubjectPublicKeyInfo,
                             CRYPT_ENCODE_ALLOC_FLAG, nullptr, &encoded, &size))
        return false;
    bool done = sha256(encoded, size, digest);
    LocalFree(encoded);
    return done;
}

int32_t pinnedKeyVerdict(const CERT_CONTEXT *certificate) {
    choicesLock();
    int count = choices()->pinCount;
    uint8_t pins[PINS_MAX][32];
    memcpy(pins, choices()->pins, sizeof pins);
    choicesUnlock();
    if (count == 0) return TK_OK;
    uint8_t digest[32];
    if (keyHash(certificate, digest))
        for (int i = 0; i < count; i++)
            if (memcmp(pins[i], digest, 32) == 0) return TK_OK;
    char shown[64] = "";
    DWORD length = sizeof shown;
    CryptBinaryToStringA(digest, 32, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, shown, &length);
    failureReasonSet("the server's public key (sha256//%s) matches none of the %d pinned keys",
                     shown, count);
    return VARNEX_PINNED_KEY_MISMATCH;
}
