// Write, Read and Close of an established session.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string.h>

#include "engine_reason.h"
#include "failure_reason.h"
#include "records.h"

// The largest plaintext one TLS record carries.
constexpr size_t RECORD_PLAINTEXT_MAX = 16384;

// The stream's plaintext passes through stack buffers of one record and is
// not wiped afterwards, like the library's own receive buffer: it is the
// host's data in transit, not a key.  Wiping 16 KiB on every call cost a
// fifth of the bulk throughput.  Credentials, which are secrets, are wiped
// where they are handled (relay_credentials.cpp).


static bool established(const VarnexSession *session) {
    return session != nullptr && session->engine != nullptr && session->handshakeDone &&
           !session->tunnelRefused;
}

static int32_t sendCloseAlert(VarnexSession *session);

int32_t BV_CALL varnexWrite(ToolkitSession handle, PlainSourceFn plainSource,
                            NetWriteFn netWrite, SecureSocket *record) {
    // Taken first, so a Write that fails leaves no request for a later one.
    bool endSending = takeEndSendingRequest();
    VarnexSession *session = sessionOf(handle);
    if (!established(session) || plainSource == nullptr) return VARNEX_NOT_READY;
    takeCallbacks(session, nullptr, netWrite, record);
    beginStep(session);
    uint8_t chunk[RECORD_PLAINTEXT_MAX];
    int32_t status = TK_OK;
    for (;;) {
        uint32_t count = 0;
        status = plainSource(chunk, sizeof chunk, &count, record);
        if (status != TK_OK || count == 0) break;
        size_t length = count > sizeof chunk ? sizeof chunk : count;
        // Retried with the same bytes until the engine has taken all of them.
        EngineBytes bytes{chunk, length, 0};
        int sslError = 0;
        if (engineStep(session, engineWriteAll, &bytes, true, &sslError) != TK_OK) {
            status = dataFailureStatus(session, sslError);
            break;
        }
    }
    if (status == TK_OK && endSending && !session->sendingEnded) {
        status = sendCloseAlert(session);
        session->sendingEnded = status == TK_OK;
    }
    return status;
}

// Hands bytes to plainSink; when the library cannot take them they are kept
// for the next Read instead of being lost.
static int32_t deliver(VarnexSession *session, PlainSinkFn plainSink, const uint8_t *data,
                       size_t length) {
    int32_t status = plainSink(data, (uint32_t)length, session->record);
    if (status == TK_OK || session->early == data) return status;
    session->early = (uint8_t *)OPENSSL_malloc(length);
    if (session->early != nullptr) {
        memcpy(session->early, data, length);
        session->earlyLength = length;
    }
    return status;
}

static int32_t deliverEarlyBytes(VarnexSession *session, PlainSinkFn plainSink) {
    int32_t status = deliver(session, plainSink, session->early, session->earlyLength);
    if (status != TK_OK) return status;
    OPENSSL_clear_free(session->early, session->earlyLength);
    session->early = nullptr;
    session->earlyLength = 0;
    return TK_OK;
}

// Waits for the first plaintext (unless the start option says not to), then
// takes whatever else the engine already holds without waiting again.
static int32_t readRecords(VarnexSession *session, PlainSinkFn plainSink, bool delivered,
                           uint8_t *chunk) {
    for (;;) {
        if (delivered && !SSL_has_pending(session->engine)) return TK_OK;
        EngineBytes bytes{chunk, RECORD_PLAINTEXT_MAX, 0};
        int sslError = 0;
        bool wait = !delivered && readWaitsForPlaintext;
        if (engineStep(session, engineReadSome, &bytes, wait, &sslError) != TK_OK) {
            if (sslError == SSL_ERROR_WANT_READ && session->transportStatus == TK_OK) return TK_OK;
            return dataFailureStatus(session, sslError);
        }
        int32_t status = deliver(session, plainSink, chunk, bytes.moved);
        if (status != TK_OK) return status;
        delivered = true;
    }
}

int32_t BV_CALL varnexRead(ToolkitSession handle, NetReadFn netRead, PlainSinkFn plainSink,
                           SecureSocket *record) {
    VarnexSession *session = sessionOf(handle);
    if (!established(session) || plainSink == nullptr) return VARNEX_NOT_READY;
    takeCallbacks(session, netRead, nullptr, record);
    beginStep(session);
    bool delivered = false;
    if (session->early != nullptr) {
        int32_t status = deliverEarlyBytes(session, plainSink);
        if (status != TK_OK) return status;
        delivered = true;
    }
    uint8_t chunk[RECORD_PLAINTEXT_MAX];
    return readRecords(session, plainSink, delivered, chunk);
}

// Our close alert: the engine keeps receiving after it until the peer's own
// alert or the end of the stream.
static int32_t sendCloseAlert(VarnexSession *session) {
    emptyErrorQueue();  // what SSL_shutdown leaves there is read below
    // 0: our alert is sent and the peer's not awaited; 1: both directions done.
    int result = SSL_shutdown(session->engine);
    if (result >= 0) return TK_OK;
    if (session->transportStatus != TK_OK) return session->transportStatus;
    // The engine's own words here ("shutdown while in init") would send a
    // reader looking for a handshake that is long done.
    bool stopped = ERR_GET_REASON(ERR_peek_error()) == SSL_R_SHUTDOWN_WHILE_IN_INIT;
    if (stopped && session->stoppedBy != nullptr)
        failureReasonSet("no close alert can be sent: a TLS error stopped the session (%s)",
                         session->stoppedBy);
    else if (stopped)
        failureReasonSet("no close alert can be sent: an earlier TLS error stopped the session, "
                         "or a renegotiation is unfinished");
    failureReasonFromEngine();
    forgetSession(session);
    return VARNEX_PROTOCOL_ERROR;
}

// A session whose sending direction a Write already ended has sent its
// alert; Close then has nothing more to write.
int32_t BV_CALL varnexClose(ToolkitSession handle, NetWriteFn netWrite, SecureSocket *record) {
    VarnexSession *session = sessionOf(handle);
    if (!established(session)) return VARNEX_NOT_READY;
    if (session->sendingEnded) return TK_OK;
    takeCallbacks(session, nullptr, netWrite, record);
    beginStep(session);
    return sendCloseAlert(session);
}
