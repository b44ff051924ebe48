// The relay gateway is asked for the destination over the OpenSSL channel:
// the shared dialogue, with the engine's write, read and the session's store
// for the bytes behind the answer.
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <string.h>

#include "records.h"
#include "relay_dialogue.h"

static int32_t channelWriteAll(void *state, const uint8_t *data, size_t length) {
    VarnexSession *session = (VarnexSession *)state;
    EngineBytes bytes{(void *)data, length, 0};
    int sslError = 0;
    if (engineStep(session, engineWriteAll, &bytes, true, &sslError) != TK_OK)
        return dataFailureStatus(session, sslError);
    return TK_OK;
}

static int32_t channelReadSome(void *state, uint8_t *data, size_t capacity, size_t *moved) {
    VarnexSession *session = (VarnexSession *)state;
    EngineBytes bytes{data, capacity, 0};
    int sslError = 0;
    if (engineStep(session, engineReadSome, &bytes, true, &sslError) != TK_OK)
        return dataFailureStatus(session, sslError);
    *moved = bytes.moved;
    return TK_OK;
}

static int32_t channelKeepEarly(void *state, const uint8_t *data, size_t length) {
    VarnexSession *session = (VarnexSession *)state;
    session->early = (uint8_t *)OPENSSL_malloc(length);
    if (session->early == nullptr) return TK_OUT_OF_MEMORY;
    memcpy(session->early, data, length);
    session->earlyLength = length;
    return TK_OK;
}

int32_t askGatewayForDestination(VarnexSession *session, const char *host, uint32_t port) {
    VarnexContext *context = session->context;
    RelayChannel channel{session, channelWriteAll, channelReadSome, channelKeepEarly};
    RelayCredentials credentials{&context->gatewaysWantingCredentials, &context->credentialOwner,
                                 registeredPrompt, &OPENSSL_DIGEST_ENGINE, hostHoldsCredentials};
    GatewayIdentity gateway;
    // Reached only after a handshake, so a checked name matched the
    // certificate; it is a plain DNS name of at most 253 characters.
    identifyGateway(session->checkName != 0, session->expectedName, session->peerAddress,
                    session->peerPort, &gateway);
    int32_t status = relayAskForDestination(&channel, &credentials, &gateway, host, port);
    // A refused tunnel sends no close alert (Close refuses it), and the
    // engine marks the session of a connection released without one as
    // spent, so the next connection, the one a closing 407 asks for above
    // all, would make a full handshake.  The gateway's answer ended this one
    // in good order: the session stays resumable.
    if (relayGatewayAnswered(status)) SSL_set_shutdown(session->engine, SSL_SENT_SHUTDOWN);
    return status;
}
