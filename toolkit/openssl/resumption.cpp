// Resuming sessions: a handshake offers the session its context kept for the
// same peer and settings, sessions the server hands out (TLS 1.3 tickets,
// which arrive after the handshake, TLS 1.2 tickets or session IDs) are kept,
// and a session that failed is forgotten.  A server that refuses the offer
// runs a full handshake, checked like any other; the host sees no difference
// but the time.  A session is never offered after the end of the validity of
// any certificate of the chain it was verified with: a resumed handshake
// checks no certificate, so a session kept past that end would let the
// client go on trusting a server whose certificate a full handshake refuses.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "peer_checks.h"
#include "records.h"
#include "session_cache.h"

// The peer as the kept session is known by.  Through a gateway (a relay
// gateway, or the destination's own in "*" mode) the TLS session is with the
// gateway, whatever destination it is asked for: the name its certificate was
// verified for and its port, as the gateway is known when it asks for
// credentials.  A server reached directly is known by that name, its address
// and its port.  Without a name check the address and the port are all
// there is.
static void keyOf(const VarnexSession *session, bool throughGateway, SessionKey *key) {
    identifyGateway(session->checkName != 0, session->expectedName, session->peerAddress,
                    session->peerPort, &key->peer);
    if (!throughGateway) key->peer.address = session->peerAddress;
    key->protocolVersion = session->attachedVersion;
    key->suites = session->attachedSuites;
    key->peerChecks = peerChecksGeneration();
}

static SSL_CTX *contextEngine(const VarnexSession *session) {
    return SSL_get_SSL_CTX(session->engine);
}

void offerKeptSession(VarnexSession *session, bool throughGateway) {
    SSL_CTX *engine = contextEngine(session);
    keyOf(session, throughGateway, &session->cacheKey);
    session->cacheGeneration = sessionCacheGeneration(engine);
    session->keyReady = 1;
    // A required revocation check needs a full handshake, which staples.
    SSL_SESSION *kept = resumptionAllowedByRevocation()
                            ? sessionCacheFind(engine, &session->cacheKey, &session->offeredNotAfter)
                            : nullptr;
    session->sessionOffered = kept != nullptr && SSL_set_session(session->engine, kept) == 1;
    SSL_SESSION_free(kept);
}

void handshakeEnded(VarnexSession *session, bool succeeded) {
    bool resumed = succeeded && session->sessionOffered && SSL_session_reused(session->engine);
    noteHandshakeResumed(resumed);
    // The offer may be what the server choked on; the next handshake is a
    // full one.
    if (!succeeded && session->sessionOffered) forgetSession(session);
}

void forgetSession(VarnexSession *session) {
    if (session->engine == nullptr || !session->keyReady) return;
    sessionCacheDrop(contextEngine(session), &session->cacheKey);
    // Nothing this connection brings later is kept either.
    session->keyReady = 0;
}

// Seconds since 1970 of a certificate time; false when it does not read.
static bool secondsOf(const ASN1_TIME *when, int64_t *seconds) {
    ASN1_TIME *epoch = ASN1_TIME_set(nullptr, 0);
    int days = 0, rest = 0;
    bool read = epoch != nullptr && ASN1_TIME_diff(&days, &rest, epoch, when) == 1;
    ASN1_TIME_free(epoch);
    *seconds = (int64_t)days * 86400 + rest;
    return read;
}

// The earliest end of validity in the chain this handshake verified; false
// when there is none to read (then nothing is kept).
static bool verifiedChainEnd(const SSL *engine, int64_t *notAfter) {
    STACK_OF(X509) *chain = SSL_get0_verified_chain(engine);
    int count = chain != nullptr ? sk_X509_num(chain) : 0;
    for (int i = 0; i < count; i++) {
        int64_t end;
        if (!secondsOf(X509_get0_notAfter(sk_X509_value(chain, i)), &end)) return false;
        if (i == 0 || end < *notAfter) *notAfter = end;
    }
    return count > 0;
}

// The engine's new-session callback: a session that may be resumed, from a
// handshake of ours whose key is known.  A resumed handshake verified no
// chain: what it brings inherits the bound of the session it resumed, so
// coming back again and again never stretches it.  1 keeps the engine's
// reference.
static int sessionArrived(SSL *engine, SSL_SESSION *made) {
    VarnexSession *session = (VarnexSession *)SSL_get_app_data(engine);
    if (session == nullptr || !session->keyReady || !SSL_SESSION_is_resumable(made)) return 0;
    int64_t notAfter = session->offeredNotAfter;
    bool resumed = session->sessionOffered && SSL_session_reused(engine);
    if (!resumed && !verifiedChainEnd(engine, &notAfter)) return 0;
    return sessionCacheStore(SSL_get_SSL_CTX(engine), &session->cacheKey,
                             session->cacheGeneration, made, notAfter)
               ? 1
               : 0;
}

bool prepareResumption(SSL_CTX *engine) {
    if (!sessionCacheAttach(engine)) return false;
    // The engine keeps nothing itself: every session goes to our callback.
    SSL_CTX_set_session_cache_mode(engine, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(engine, sessionArrived);
    return true;
}
