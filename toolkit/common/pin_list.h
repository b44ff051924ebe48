// Public-key pins: the base64 SHA-256 of a server certificate's DER
// SubjectPublicKeyInfo, "sha256//BASE64" each, ';' between them.  Both
// toolkits and the client read a list with these rules; only getting the
// digest from a certificate is the engine's.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t PIN_DIGEST_SIZE = 32;  // SHA-256
constexpr size_t PIN_LIST_MAX = 32;
// Why a list was refused, in words, its entry quoted in part.
constexpr size_t PIN_FAULT_SIZE = 128;

struct PinList {
    uint8_t digests[PIN_LIST_MAX][PIN_DIGEST_SIZE];
    uint32_t count;
};

// Reads text into *list; null or "" gives no pins.  Each entry is
// "sha256//" and 44 characters of base64 with one '=' (32 bytes).  False
// for any other text (an empty entry, a trailing ';', more than
// PIN_LIST_MAX entries): *list is left as it was, and fault, when not null,
// gets the reason (PIN_FAULT_SIZE bytes are enough).
bool pinListParse(const char *text, PinList *list, char *fault, size_t faultSize);

// Whether a server key whose SubjectPublicKeyInfo has this SHA-256 digest
// passes: always when there are no pins, else when one of them is it.  On
// refusal the failure reason gives the key's own pin, so a changed key can
// be told from a wrong pin.  digest is null when the key could not be
// read; subject names the certificate, null or "" when unknown.
bool pinListAccepts(const PinList *list, const uint8_t *digest, const char *subject);
