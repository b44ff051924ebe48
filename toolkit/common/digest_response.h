// Answering a Digest challenge (RFC 7616, qop "auth"): the response hash and
// the Proxy-Authorization line that carries it.  The hash and the random
// bytes of the client nonce come from the toolkit's engine.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "digest_challenge.h"

constexpr size_t DIGEST_HASH_MAX = 32;  // SHA-256
constexpr size_t DIGEST_HEX_MAX = 2 * DIGEST_HASH_MAX;
constexpr size_t DIGEST_CLIENT_NONCE_BYTES = 16;

struct DigestEngine {
    // The algorithm's hash of length bytes into digest (16 bytes for MD5, 32
    // for SHA-256); false when the engine cannot.
    bool (*hash)(uint8_t algorithm, const uint8_t *data, size_t length, uint8_t *digest);
    // Unpredictable bytes; false when none can be had.
    bool (*random)(uint8_t *bytes, size_t length);
};

struct DigestAnswer {
    const char *user;      // UTF-8, as typed
    const char *password;  // UTF-8
    const char *method;    // "CONNECT"
    const char *uri;       // the request target, "host:port"
    uint32_t nonceCount;   // how many answers this nonce has had, this one included
    // Made by digestAuthorization (hex of DIGEST_CLIENT_NONCE_BYTES); room for
    // a longer one checked by digestResponse alone.
    char clientNonce[DIGEST_HEX_MAX + 1];
};

// The response parameter, lower-case hex; false when the engine failed.
bool digestResponse(const DigestChallenge *challenge, const DigestEngine *engine,
                    const DigestAnswer *answer, char *response);

// Makes a fresh client nonce and writes "Proxy-Authorization: Digest ...\r\n"
// with its terminator into header.  False when the user name holds a control
// character (which would end the header line), the engine failed, or the line
// does not fit.  Every copy of the password is wiped; the caller wipes header.
bool digestAuthorization(const DigestChallenge *challenge, const DigestEngine *engine,
                         DigestAnswer *answer, char *header, size_t capacity, size_t *length);
