// The two handshake slots: a plain TLS client handshake, and one with a relay
// gateway that is then asked for the destination.
#include <openssl/ssl.h>

#include "failure_reason.h"
#include "peer_checks.h"
#include "records.h"
#include "relay_dialogue.h"

// A null callback keeps the one handed over earlier, while the record is replaced every time, even
// by null.
void takeCallbacks(VarnexSession *session, NetReadFn netRead, NetWriteFn netWrite,
                   SecureSocket *record) {
    if (netRead != nullptr) session->netRead = netRead;
    if (netWrite != nullptr) session->netWrite = netWrite;
    session->record = record;
}

static int handshakeOnce(SSL *engine, void *) { return SSL_do_handshake(engine); }

// Runs at most one successful handshake per session: once handshakeDone is set, a further call
// gets VARNEX_NOT_READY before beginStep touches any state.
int32_t runHandshake(VarnexSession *session, bool throughGateway) {
    if (session->engine == nullptr || session->handshakeDone) return VARNEX_NOT_READY;
    beginStep(session);
    int32_t status = prepareServerName(session);
    if (status != TK_OK) return status;
    if (!askForStapledStatus(session->engine)) return TK_OUT_OF_MEMORY;
    if (!applyClientCertificate(session->engine)) {
        failureReasonSet("the engine refused the client certificate");
        return VARNEX_CLIENT_CERTIFICATE_UNUSABLE;
    }
    // Cleared so that a check that ended an earlier failed attempt is not taken for the cause of
    // this one.
    session->peerCheckFailure = 0;
    offerKeptSession(session, throughGateway);
    int sslError = 0;
    // With true, would-block answers are retried inside the step, so false here means failure, not
    // a handshake still under way.
    bool done = engineStep(session, handshakeOnce, nullptr, true, &sslError) == TK_OK;
    // Taken before the failure return, so the host can still read the certificate of a server
    // whose handshake failed.
    peerFactsTake(session->engine, done);
    handshakeEnded(session, done);
    if (!done) return handshakeFailureStatus(session);
    session->handshakeDone = 1;
    return TK_OK;
}

// The thread's results are reset before the null check, so even a refused call leaves nothing from
// the previous handshake.
int32_t BV_CALL varnexHandshake(ToolkitSession handle, NetReadFn netRead, NetWriteFn netWrite,
                                SecureSocket *record) {
    VarnexSession *session = sessionOf(handle);
    failureReasonClear();
    noteHandshakeResumed(false);
    peerFactsClear();
    if (session == nullptr) return VARNEX_NOT_READY;
    takeCallbacks(session, netRead, netWrite, record);
    return runHandshake(session, false);
}

int32_t BV_CALL varnexHandshakeToDestination(ToolkitSession handle, NetReadFn netRead,
                                             NetWriteFn netWrite, SecureSocket *record,
                                             const char *host, uint32_t port) {
    VarnexSession *session = sessionOf(handle);
    failureReasonClear();
    noteHandshakeResumed(false);
    peerFactsClear();
    if (session == nullptr) return VARNEX_NOT_READY;
    // Refused before anything is sent, so no text reaches the gateway unchecked.
    if (!validDestination(host, port)) return VARNEX_REFUSED_ARGUMENT;
    takeCallbacks(session, netRead, netWrite, record);
    int32_t status = runHandshake(session, true);
    if (status != TK_OK) return status;
    status = askGatewayForDestination(session, host, port);
    // handshakeDone stays 1 after a refusal, so this flag tells a channel that ends at the gateway
    // from an open tunnel.
    if (status != TK_OK) session->tunnelRefused = 1;
    return status;
}
