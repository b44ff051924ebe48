// A Digest challenge (RFC 7616) as the gateway gave it: what an answer must
// repeat (realm, nonce, opaque) and which hash it asks for.  Only challenges
// this library can answer are kept: MD5 or SHA-256 (either one with -sess),
// qop "auth", and values that fit and hold no control character.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t DIGEST_VALUE_MAX = 255;

enum DigestAlgorithm : uint8_t { DIGEST_NONE = 0, DIGEST_MD5 = 1, DIGEST_SHA256 = 2 };

struct DigestChallenge {
    uint8_t algorithm;  // DigestAlgorithm; DIGEST_NONE: no usable challenge
    bool session;       // MD5-sess or SHA-256-sess
    bool stale;         // the nonce is old; the credentials were not refused
    bool hasOpaque;
    char realm[DIGEST_VALUE_MAX + 1];
    char nonce[DIGEST_VALUE_MAX + 1];
    char opaque[DIGEST_VALUE_MAX + 1];
};

// A challenge being read, parameter by parameter.
struct DigestCandidate {
    DigestChallenge challenge;
    bool algorithmKnown;  // no algorithm parameter means MD5
    bool qopAuth;
    bool broken;          // a value too long, a control character, a parameter twice
    bool hasRealm;
    bool hasNonce;
};

void digestCandidateStart(DigestCandidate *candidate);
// One parameter, its value already unquoted.
void digestCandidateParameter(DigestCandidate *candidate, const char *name, size_t nameLength,
                              const char *value, size_t valueLength);
// Keeps the candidate in best when it is usable and asks for a stronger hash
// than what best holds (SHA-256 before MD5; the first of equals).
void digestCandidateFinish(const DigestCandidate *candidate, DigestChallenge *best);
