// Session records.  A session is created before it knows its context; the
// engine object is made when the library attaches the context at connect.
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "records.h"

int32_t BV_CALL varnexSessionCreate(ToolkitSession *session) {
    if (session == nullptr) return VARNEX_REFUSED_ARGUMENT;
    VarnexSession *made = (VarnexSession *)OPENSSL_zalloc(sizeof(VarnexSession));
    if (made == nullptr) return TK_OUT_OF_MEMORY;
    *session = (ToolkitSession)made;
    return TK_OK;
}

static void dropEarlyBytes(VarnexSession *session) {
    OPENSSL_clear_free(session->early, session->earlyLength);
    session->early = nullptr;
    session->earlyLength = 0;
}

int32_t BV_CALL varnexSessionFree(ToolkitSession *handle) {
    if (handle == nullptr) return TK_OK;
    VarnexSession *session = sessionOf(*handle);
    if (session != nullptr) {
        SSL_free(session->engine);  // also frees its transport BIO
        dropEarlyBytes(session);
        OPENSSL_free(session);
    }
    *handle = 0;
    return TK_OK;
}

int32_t BV_CALL varnexSessionAttach(ToolkitSession handle, ToolkitContext contextHandle) {
    VarnexSession *session = sessionOf(handle);
    VarnexContext *context = contextOf(contextHandle);
    if (session == nullptr || context == nullptr) return VARNEX_REFUSED_ARGUMENT;
    SSL *engine = SSL_new(context->engine);
    if (engine == nullptr) return TK_OUT_OF_MEMORY;
    BIO *transport = transportBioNew(session);
    if (transport == nullptr) {
        SSL_free(engine);
        return TK_OUT_OF_MEMORY;
    }
    SSL_set_bio(engine, transport, transport);
    SSL_set_app_data(engine, session);
    SSL_set_connect_state(engine);
    // No read-ahead, although it would save a transport read per record: the
    // engine would pull the peer's close alert in behind the last data, out
    // of sight of a host that waits for the socket to become readable before
    // it receives again, and that host would never see the end of the stream.
    // A second attach starts the session afresh.
    SSL_free(session->engine);
    dropEarlyBytes(session);
    session->engine = engine;
    session->context = context;
    session->handshakeDone = 0;
    session->tunnelRefused = 0;
    session->nameMismatch = 0;
    session->peerCheckFailure = 0;
    session->stoppedBy = nullptr;
    session->attachedVersion = context->protocolVersion;
    session->attachedSuites = context->suites;
    session->keyReady = 0;
    session->sessionOffered = 0;
    session->offeredNotAfter = 0;
    return TK_OK;
}

int32_t BV_CALL varnexSetPeerAddress(ToolkitSession handle, uint32_t address, uint32_t port) {
    VarnexSession *session = sessionOf(handle);
    if (session == nullptr) return VARNEX_REFUSED_ARGUMENT;
    session->peerAddress = address;
    session->peerPort = port;
    return TK_OK;
}
