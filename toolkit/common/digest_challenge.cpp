#include "digest_challenge.h"

#include <string.h>
#include <strings.h>

void digestCandidateStart(DigestCandidate *candidate) {
    memset(candidate, 0, sizeof *candidate);
    candidate->challenge.algorithm = DIGEST_MD5;
}

static bool named(const char *name, size_t length, const char *expected) {
    return length == strlen(expected) && strncasecmp(name, expected, length) == 0;
}

// A value goes back to the gateway inside a header line, so it must fit
// and carry nothing that could end or bend the line.
static bool storeValue(DigestCandidate *candidate, char *field, bool *present, const char *value,
                       size_t length) {
    bool clean = length <= DIGEST_VALUE_MAX && !*present;
    for (size_t i = 0; clean && i < length; i++)
        clean = (unsigned char)value[i] >= 0x20 && value[i] != 0x7f;
    if (!clean) {
        candidate->broken = true;
        return false;
    }
    memcpy(field, value, length);
    field[length] = 0;
    *present = true;
    return true;
}

static void takeAlgorithm(DigestCandidate *candidate, const char *value, size_t length) {
    DigestChallenge *challenge = &candidate->challenge;
    if (candidate->algorithmKnown) candidate->broken = true;
    candidate->algorithmKnown = true;
    challenge->session = false;
    if (named(value, length, "MD5")) {
        challenge->algorithm = DIGEST_MD5;
    } else if (named(value, length, "MD5-sess")) {
        challenge->algorithm = DIGEST_MD5;
        challenge->session = true;
    } else if (named(value, length, "SHA-256")) {
        challenge->algorithm = DIGEST_SHA256;
    } else if (named(value, length, "SHA-256-sess")) {
        challenge->algorithm = DIGEST_SHA256;
        challenge->session = true;
    } else {
        challenge->algorithm = DIGEST_NONE;  // SHA-512-256 and the like
    }
}

// qop is a comma-separated list inside its quotes: "auth,auth-int".
static bool offersAuth(const char *value, size_t length) {
    size_t at = 0;
    while (at < length) {
        while (at < length && (value[at] == ',' || value[at] == ' ' || value[at] == '\t')) at++;
        size_t start = at;
        while (at < length && value[at] != ',' && value[at] != ' ' && value[at] != '\t') at++;
        if (named(value + start, at - start, "auth")) return true;
    }
    return false;
}

void digestCandidateParameter(DigestCandidate *candidate, const char *name, size_t nameLength,
                              const char *value, size_t valueLength) {
    DigestChallenge *challenge = &candidate->challenge;
    if (named(name, nameLength, "realm"))
        storeValue(candidate, challenge->realm, &candidate->hasRealm, value, valueLength);
    else if (named(name, nameLength, "nonce"))
        storeValue(candidate, challenge->nonce, &candidate->hasNonce, value, valueLength);
    else if (named(name, nameLength, "opaque"))
        storeValue(candidate, challenge->opaque, &challenge->hasOpaque, value, valueLength);
    else if (named(name, nameLength, "algorithm"))
        takeAlgorithm(candidate, value, valueLength);
    else if (named(name, nameLength, "qop"))
        candidate->qopAuth = offersAuth(value, valueLength);
    else if (named(name, nameLength, "stale"))
        challenge->stale = named(value, valueLength, "true");
    // domain, charset and userhash change nothing in an answer we send.
}

void digestCandidateFinish(const DigestCandidate *candidate, DigestChallenge *best) {
    const DigestChallenge &challenge = candidate->challenge;
    bool usable = !candidate->broken && candidate->hasRealm && candidate->hasNonce &&
                  candidate->qopAuth && challenge.algorithm != DIGEST_NONE;
    if (usable && challenge.algorithm > best->algorithm) *best = challenge;
}
