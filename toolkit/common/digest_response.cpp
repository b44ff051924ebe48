#include "digest_response.h"

#include <stdio.h>
#include <string.h>

#include "wipe.h"

namespace {

// Room for "user:realm:password" and for the longest other hash input.
constexpr size_t HASH_INPUT_MAX = 4096;

void toHex(const uint8_t *bytes, size_t count, char *hex) {
    static const char DIGITS[] = "0123456789abcdef";
    for (size_t i = 0; i < count; i++) {
        hex[2 * i] = DIGITS[bytes[i] >> 4];
        hex[2 * i + 1] = DIGITS[bytes[i] & 15];
    }
    hex[2 * count] = 0;
}

size_t hashBytes(uint8_t algorithm) { return algorithm == DIGEST_SHA256 ? 32 : 16; }

// hex(H(part0:part1:...)); the joined input is wiped.
bool hashJoined(const DigestEngine *engine, uint8_t algorithm, const char *const *parts,
                size_t count, char *hex) {
    char input[HASH_INPUT_MAX];
    size_t used = 0;
    bool fits = true;
    for (size_t i = 0; i < count && fits; i++) {
        size_t length = strlen(parts[i]);
        fits = used + length + 1 <= sizeof input;
        if (!fits) break;
        if (i > 0) input[used++] = ':';
        memcpy(input + used, parts[i], length);
        used += length;
    }
    uint8_t digest[DIGEST_HASH_MAX];
    bool hashed = fits && engine->hash(algorithm, (const uint8_t *)input, used, digest);
    if (hashed) toHex(digest, hashBytes(algorithm), hex);
    wipe(input, sizeof input);
    wipe(digest, sizeof digest);
    return hashed;
}

const char *algorithmName(const DigestChallenge *challenge) {
    if (challenge->algorithm == DIGEST_SHA256)
        return challenge->session ? "SHA-256-sess" : "SHA-256";
    return challenge->session ? "MD5-sess" : "MD5";
}

// A quoted-string with '"' and '\' escaped; false when it does not fit.
bool appendQuoted(char *out, size_t capacity, size_t *used, const char *text) {
    if (*used + 1 >= capacity) return false;
    out[(*used)++] = '"';
    for (const char *c = text; *c != 0; c++) {
        if (*used + 3 >= capacity) return false;
        if (*c == '"' || *c == '\\') out[(*used)++] = '\\';
        out[(*used)++] = *c;
    }
    out[(*used)++] = '"';
    out[*used] = 0;
    return true;
}

bool appendText(char *out, size_t capacity, size_t *used, const char *text) {
    size_t length = strlen(text);
    if (*used + length + 1 > capacity) return false;
    memcpy(out + *used, text, length + 1);
    *used += length;
    return true;
}

bool hasControlCharacter(const char *text) {
    for (const char *c = text; *c != 0; c++)
        if ((unsigned char)*c < 0x20 || *c == 0x7f) return true;
    return false;
}

}  // namespace

bool digestResponse(const DigestChallenge *challenge, const DigestEngine *engine,
                    const DigestAnswer *answer, char *response) {
    uint8_t algorithm = challenge->algorithm;
    char secret[DIGEST_HEX_MAX + 1], request[DIGEST_HEX_MAX + 1], count[9];
    const char *credentials[] = {answer->user, challenge->realm, answer->password};
    bool made = hashJoined(engine, algorithm, credentials, 3, secret);
    if (made && challenge->session) {
        const char *session[] = {secret, challenge->nonce, answer->clientNonce};
        made = hashJoined(engine, algorithm, session, 3, secret);
    }
    const char *line[] = {answer->method, answer->uri};
    made = made && hashJoined(engine, algorithm, line, 2, request);
    snprintf(count, sizeof count, "%08x", (unsigned)answer->nonceCount);
    const char *whole[] = {secret, challenge->nonce, count, answer->clientNonce, "auth", request};
    made = made && hashJoined(engine, algorithm, whole, 6, response);
    wipe(secret, sizeof secret);
    return made;
}

bool digestAuthorization(const DigestChallenge *challenge, const DigestEngine *engine,
                         DigestAnswer *answer, char *header, size_t capacity, size_t *length) {
    uint8_t nonce[DIGEST_CLIENT_NONCE_BYTES];
    if (hasControlCharacter(answer->user) || !engine->random(nonce, sizeof nonce)) return false;
    toHex(nonce, sizeof nonce, answer->clientNonce);
    char response[DIGEST_HEX_MAX + 1];
    if (!digestResponse(challenge, engine, answer, response)) return false;
    char count[16];
    snprintf(count, sizeof count, "%08x", (unsigned)answer->nonceCount);
    size_t used = 0;
    header[0] = 0;
    bool fits = appendText(header, capacity, &used, "Proxy-Authorization: Digest username=") &&
                appendQuoted(header, capacity, &used, answer->user) &&
                appendText(header, capacity, &used, ", realm=") &&
                appendQuoted(header, capacity, &used, challenge->realm) &&
                appendText(header, capacity, &used, ", nonce=") &&
                appendQuoted(header, capacity, &used, challenge->nonce) &&
                appendText(header, capacity, &used, ", uri=") &&
                appendQuoted(header, capacity, &used, answer->uri) &&
                appendText(header, capacity, &used, ", algorithm=") &&
                appendText(header, capacity, &used, algorithmName(challenge)) &&
                appendText(header, capacity, &used, ", qop=auth, nc=") &&
                appendText(header, capacity, &used, count) &&
                appendText(header, capacity, &used, ", cnonce=") &&
                appendQuoted(header, capacity, &used, answer->clientNonce) &&
                appendText(header, capacity, &used, ", response=") &&
                appendQuoted(header, capacity, &used, response);
    if (fits && challenge->hasOpaque)
        fits = appendText(header, capacity, &used, ", opaque=") &&
               appendQuoted(header, capacity, &used, challenge->opaque);
    fits = fits && appendText(header, capacity, &used, "\r\n");
    if (fits) *length = used;
    return fits;
}
