// Answering a gateway's demand for credentials: the library's prompt gives a
// user name and a password (from its store when it may), and they become one
// Proxy-Authorization line for a scheme the gateway offered: Digest (RFC
// 7616) when the gateway offers a challenge this library can answer and the
// toolkit's engine hashes, else Basic.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "auth_challenges.h"
#include "brenvale_toolkit.h"
#include "digest_response.h"
#include "gateways.h"

struct ChallengeAnswerRequest {
    const char *peer;               // "relay.example.net:443", named in the prompt's message
    bool fromStore;                 // the password may come from the store (kind 1, else 5)
    CredentialPromptFn prompt;      // the library's prompt; null gives no credentials
    const OfferedSchemes *offered;  // the challenges (remembered ones for a first request)
    const char *method;             // the request line's method and target, for schemes
    const char *target;             // that bind the answer to the request
    const DigestEngine *digest;     // the engine's hash; null: Basic only
    uint32_t nonceCount;            // answers the Digest nonce has had, this one included
    const uint8_t *salt;            // CREDENTIAL_SALT_BYTES for the print; null: none made
    CredentialPrint *print;         // set to the print of the prompt's answers
};

// The scheme an answer to these challenges uses.
enum class AnswerScheme { None, Basic, Digest };
AnswerScheme relayAnswerScheme(const OfferedSchemes *offered, const DigestEngine *digest);

// Asks the prompt for a user name (kind 0, prefilled from the store) and a
// password (kind 1 with fromStore, else kind 5, always typed in the dialog)
// for the peer, and writes "Proxy-Authorization: ...\r\n" with its
// terminator into header.  0, or VARNEX_RELAY_NO_CREDENTIALS when the prompt gave
// none (cancelled, no dialog could be shown, its memory ran short), the user
// name is unusable (empty, holding a colon, or for Digest a control
// character), the engine failed or the line does not fit.
// Every plain copy of the credentials is wiped before it returns; the caller
// wipes the header.  The print is made whenever the prompt gave both
// answers, usable or not: they now sit in the store.
int32_t relayAnswerChallenge(const ChallengeAnswerRequest *request, char *header, size_t capacity,
                             size_t *length);

// UTF-16 to UTF-8; false on a broken surrogate pair or when it does not fit.
bool wideToUtf8(const uint16_t *text, char *out, size_t capacity, size_t *length);
