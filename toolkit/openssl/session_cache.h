// The sessions a toolkit context keeps for resumption, by who they were
// made with and under which settings.  The cache hangs on the context's
// SSL_CTX, so it lives as long as the last engine object made from it: a
// ticket that arrives on a connection after ContextFree finds a cache that
// still exists (and, being cleared, refuses it).
#pragma once

#include <openssl/ssl.h>
#include <stdint.h>
#include <time.h>

#include "gateways.h"

// A session is offered again only to the same peer under the same settings:
// the expected name it was verified for (lower case; empty while the name
// check is removed), the port, the address where it counts (see
// resumption.cpp), and the protocol versions and suite group the engine
// object was made with.
struct SessionKey {
    GatewayIdentity peer;
    int32_t protocolVersion;
    int32_t suites;
    uint32_t peerChecks;  // peerChecksGeneration() when the session was made
};

// Attaches an empty cache to the engine context; false when memory ran short.
bool sessionCacheAttach(SSL_CTX *engine);
// Releases every kept session, and refuses those whose handshake began
// before (SetCAs: a new set of authorities; ContextFree).
void sessionCacheClear(SSL_CTX *engine);
// The cache's generation: it moves on at every clear.  A handshake notes it
// when it begins, and what it brings is kept only if no clear came between.
uint32_t sessionCacheGeneration(SSL_CTX *engine);
// A reference to the session kept for the key (the caller frees it) and the
// last second it may be offered in, or null when there is none or it has
// expired: its own lifetime ran out, or the second passed.
SSL_SESSION *sessionCacheFind(SSL_CTX *engine, const SessionKey *key, int64_t *notAfter);
// Keeps the session for the key in place of an older one, to be offered up
// to notAfter (seconds since 1970) at the latest; takes over the caller's
// reference when it returns true.
bool sessionCacheStore(SSL_CTX *engine, const SessionKey *key, uint32_t generation,
                       SSL_SESSION *session, int64_t notAfter);
// Forgets the session kept for the key, if any.
void sessionCacheDrop(SSL_CTX *engine, const SessionKey *key);
// The clock kept sessions are judged by, for every cache; null: the system's.
// A seam for tests, which move time past a certificate's end without waiting.
typedef time_t (*SessionCacheClock)(void);
void sessionCacheUseClock(SessionCacheClock now);
