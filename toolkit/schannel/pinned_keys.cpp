// Public-key pins, checked after the chain and the name, never instead of
// them.  The list's rules are pin_list.h's; here is only the digest of a
// platform certificate's key.
#include "process_choices.h"

#include <bcrypt.h>

#include "certificate_text.h"

extern "C" __declspec(dllexport) int32_t BV_CALL varnexSetPinnedKeys(const char *text) {
    PinList parsed;
    if (!pinListParse(text, &parsed, nullptr, 0)) return VARNEX_REFUSED_ARGUMENT;
    choicesLock();
    choices()->pins = parsed;
    choicesUnlock();
    return TK_OK;
}

static bool sha256(const uint8_t *data, size_t length, uint8_t *digest) {
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return false;
    bool done = BCryptHash(provider, nullptr, 0, (PUCHAR)data, (ULONG)length, digest,
                           PIN_DIGEST_SIZE) == 0;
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
    PinList pins = choices()->pins;
    choicesUnlock();
    if (pins.count == 0) return TK_OK;
    uint8_t digest[PIN_DIGEST_SIZE];
    bool read = keyHash(certificate, digest);
    char subject[256] = "";
    certificateNameText(&certificate->pCertInfo->Subject, subject, sizeof subject);
    return pinListAccepts(&pins, read ? digest : nullptr, subject) ? TK_OK : VARNEX_PINNED_KEY_MISMATCH;
}
