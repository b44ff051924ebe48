// The relay gateway is asked for the destination over the OpenSSL channel:
// the shared dialogue, with the engine's write, read and the session's store
// for the bytes behind the answer.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string.h>

#include "failure_reason.h"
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

// Alerts by which a server refuses the client's certificate.  Under TLS 1.3
// the client's handshake is over before the server has judged it, so the
// gateway's refusal arrives where its answer was awaited.
static bool clientCertificateAlert(unsigned long error) {
    if (ERR_GET_LIB(error) != ERR_LIB_SSL) return false;
    int alert = ERR_GET_REASON(error) - SSL_AD_REASON_OFFSET;
    switch (alert) {
        case SSL_AD_BAD_CERTIFICATE: case SSL_AD_UNSUPPORTED_CERTIFICATE:
        case SSL_AD_CERTIFICATE_REVOKED: case SSL_AD_CERTIFICATE_EXPIRED:
        case SSL_AD_CERTIFICATE_UNKNOWN: case SSL_AD_UNKNOWN_CA: case SSL_AD_ACCESS_DENIED:
        case SSL_AD_CERTIFICATE_REQUIRED:
            return true;
        default:
            return false;
    }
}

static int32_t channelReadSome(void *state, uint8_t *data, size_t capacity, size_t *moved) {
    VarnexSession *session = (VarnexSession *)state;
    EngineBytes bytes{data, capacity, 0};
    int sslError = 0;
    if (engineStep(session, engineReadSome, &bytes, true, &sslError) != TK_OK) {
        if (sslError == SSL_ERROR_SSL && clientCertificateAlert(ERR_peek_error())) {
            failureReasonSet("the gateway refused the client certificate (%s)",
                             ERR_reason_error_string(ERR_peek_error()));
            session->peerCheckFailure = VARNEX_HANDSHAKE_FAILED;
        }
        return dataFailureStatus(session, sslError);
    }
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
    if (session->peerCheckFailure != 0) return session->peerCheckFailure;
    // A refused tunnel sends no close alert (Close refuses it), and the
    // engine marks the session of a connection released without one as
    // spent, so the next connection, the one a closing 407 asks for above
    // all, would make a full handshake.  The gateway's answer ended this one
    // in good order: the session stays resumable.
    if (relayGatewayAnswered(status)) SSL_set_shutdown(session->engine, SSL_SENT_SHUTDOWN);
    return status;
}
