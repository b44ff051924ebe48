// The two handshake slots: a plain TLS client handshake over the transport
// callbacks, and one with a relay gateway that is then asked for the
// destination.  The server's certificate is checked by the toolkit once the
// platform's handshake is done, before a byte of the host's is sent.
#include <stdlib.h>
#include <string.h>

#include "failure_reason.h"
#include "records.h"
#include "relay_dialogue.h"

constexpr ULONG CONTEXT_REQUEST = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                  ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                  ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

void releaseEngine(SchannelSession *session) {
    if (session->haveEngine) DeleteSecurityContext(&session->engine);
    session->haveEngine = false;
}

// The server name indication: the expected name when it is a DNS name.
static void indicatedName(const SchannelSession *session, wchar_t *name, size_t capacity) {
    name[0] = 0;
    if (!session->checkName || !nameForServerIndication(session->expectedName)) return;
    size_t i = 0;
    for (; session->expectedName[i] != 0 && i + 1 < capacity; i++)
        name[i] = (wchar_t)(uint8_t)session->expectedName[i];
    name[i] = 0;
}

// One call of the platform's handshake; the output token is sent, also after
// a failure (it is then the alert that tells the server why).
static SECURITY_STATUS step(SchannelSession *session, SecBufferDesc *input, int32_t *sendStatus) {
    wchar_t target[EXPECTED_NAME_MAX + 1];
    indicatedName(session, target, EXPECTED_NAME_MAX + 1);
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
    ULONG attributes = 0;
    TimeStamp expiry;
    SECURITY_STATUS result = InitializeSecurityContextW(
        &session->credentials, session->haveEngine ? &session->engine : nullptr,
        target[0] != 0 ? target : nullptr, CONTEXT_REQUEST, 0, 0, input, 0, &session->engine,
        &output, &attributes, &expiry);
    if (result == SEC_E_OK || result == SEC_I_CONTINUE_NEEDED) session->haveEngine = true;
    session->lastStepSentToken = token.cbBuffer > 0;
    *sendStatus = sendToken(session, &token);
    return result;
}

void sendAlert(SchannelSession *session, DWORD alertNumber) {
    SCHANNEL_ALERT_TOKEN alert{SCHANNEL_ALERT, TLS1_ALERT_FATAL, alertNumber};
    SecBuffer token{sizeof alert, SECBUFFER_TOKEN, &alert};
    SecBufferDesc control{SECBUFFER_VERSION, 1, &token};
    if (ApplyControlToken(&session->engine, &control) != SEC_E_OK) return;
    sendControlResult(session);  // the connection is given up either way
}

int32_t sendControlResult(SchannelSession *session) {
    int32_t sendStatus = TK_OK;
    SECURITY_STATUS result = step(session, nullptr, &sendStatus);
    if (result != SEC_E_OK && result != SEC_I_CONTINUE_NEEDED) return VARNEX_PROTOCOL_ERROR;
    return sendStatus;
}

int32_t continueContext(SchannelSession *session, bool readFirst) {
    bool needBytes = readFirst;
    bool askedForCertificate = false;
    for (;;) {
        if (needBytes) {
            int32_t status = receiveRecord(session);
            if (status != TK_OK) return status;
        }
        SecBuffer in[2] = {{(ULONG)session->receivedLength, SECBUFFER_TOKEN, session->received},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc input{SECBUFFER_VERSION, 2, in};
        int32_t sendStatus = TK_OK;
        SECURITY_STATUS result = step(session, &input, &sendStatus);
        if (result == SEC_E_INCOMPLETE_MESSAGE) {
            needBytes = true;
            continue;
        }
        // The server asks for a certificate and none was set: the platform
        // goes on without one when called again with the same bytes, and
        // the server decides.
        if (result == SEC_I_INCOMPLETE_CREDENTIALS && !askedForCertificate) {
            askedForCertificate = true;
            needBytes = false;
            continue;
        }
        if (sendStatus != TK_OK) return sendStatus;
        size_t extra = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
        // Nothing taken: the platform waits for more of the same record.
        needBytes = extra == 0 || extra == session->receivedLength;
        keepReceivedTail(session, extra);
        if (result == SEC_E_OK) return TK_OK;
        if (result != SEC_I_CONTINUE_NEEDED) {
            failureReasonSet("the TLS handshake failed (0x%08lx)", (unsigned long)result);
            return VARNEX_HANDSHAKE_FAILED;
        }
    }
}

// The negotiated version, the record sizes and what a record costs.
static int32_t takeConnection(SchannelSession *session) {
    SecPkgContext_ConnectionInfo connection;
    if (QueryContextAttributesW(&session->engine, SECPKG_ATTR_CONNECTION_INFO, &connection) !=
        SEC_E_OK)
        return VARNEX_HANDSHAKE_FAILED;
    if (!negotiatedVersionAllowed(session, connection.dwProtocol)) {
        failureReasonSet("the server negotiated a protocol version that was not offered (0x%lx)",
                         (unsigned long)connection.dwProtocol);
        return VARNEX_HANDSHAKE_FAILED;
    }
    if (QueryContextAttributesW(&session->engine, SECPKG_ATTR_STREAM_SIZES, &session->sizes) !=
        SEC_E_OK)
        return VARNEX_HANDSHAKE_FAILED;
    size_t record = session->sizes.cbHeader + session->sizes.cbMaximumMessage +
                    session->sizes.cbTrailer;
    session->sendBuffer = (uint8_t *)malloc(record);
    if (session->sendBuffer == nullptr) return TK_OUT_OF_MEMORY;
    session->strength = (int32_t)connection.dwCipherStrength;
    NegotiatedSuite suite;
    negotiatedSuite(&session->engine, &connection,
                    (int32_t)(session->sizes.cbHeader + session->sizes.cbTrailer), &suite);
    session->overhead = suite.overhead;
    peerFactsTakeSuite(&suite);
    return TK_OK;
}

// Whether the platform resumed a session it kept.  Where it cannot say
// (SECPKG_ATTR_SESSION_INFO unknown), a TLS 1.2 handshake tells by its
// shape: an abbreviated one ends with the client's Finished sent by the
// last step, a full one with the server's.
static bool resumed(SchannelSession *session) {
    SecPkgContext_SessionInfo info;
    memset(&info, 0, sizeof info);
    if (QueryContextAttributesW(&session->engine, SECPKG_ATTR_SESSION_INFO, &info) == SEC_E_OK)
        return (info.dwFlags & SSL_SESSION_RECONNECT) != 0;
    SecPkgContext_ConnectionInfo connection;
    return QueryContextAttributesW(&session->engine, SECPKG_ATTR_CONNECTION_INFO, &connection) ==
               SEC_E_OK &&
           (connection.dwProtocol & SP_PROT_TLS1_2_CLIENT) != 0 && session->lastStepSentToken;
}

static int32_t prepareServerName(SchannelSession *session) {
    const SchannelContext *context = session->context;
    session->checkName = context->nameCompare != nullptr;
    return takeExpectedName(session->checkName ? context->expectedName : nullptr,
                            session->expectedName);
}

int32_t runHandshake(SchannelSession *session) {
    // One handshake per attach: credentials are made by the first.
    if (!session->attached || session->handshakeDone || session->haveCredentials)
        return VARNEX_NOT_READY;
    int32_t status = prepareServerName(session);
    if (status == TK_OK) status = acquireCredentials(session);
    if (status != TK_OK) return status;
    int32_t sendStatus = TK_OK;
    SECURITY_STATUS result = step(session, nullptr, &sendStatus);
    if (result != SEC_I_CONTINUE_NEEDED) return VARNEX_HANDSHAKE_FAILED;
    if (sendStatus != TK_OK) return sendStatus;
    session->receivedLength = 0;
    status = continueContext(session, true);
    // Bytes that frame no TLS record (a server that speaks no TLS) fail the
    // handshake, as any other answer the platform cannot take.
    if (status == VARNEX_PROTOCOL_ERROR) {
        failureReasonSet("the server's answer is not TLS");
        status = VARNEX_HANDSHAKE_FAILED;
    }
    if (status == TK_OK) status = takeConnection(session);
    if (status == TK_OK) status = checkServerCertificate(session);
    if (status != TK_OK) {
        releaseEngine(session);  // no byte of the host's may cross it
        return status;
    }
    session->handshakeDone = true;
    noteHandshakeResumed(resumed(session));
    return TK_OK;
}

int32_t BV_CALL schannelHandshake(ToolkitSession handle, NetReadFn netRead, NetWriteFn netWrite,
                                  SecureSocket *record) {
    SchannelSession *session = sessionOf(handle);
    failureReasonClear();
    peerFactsClear();
    noteHandshakeResumed(false);
    if (session == nullptr) return VARNEX_NOT_READY;
    takeCallbacks(session, netRead, netWrite, record);
    return runHandshake(session);
}

int32_t BV_CALL schannelHandshakeToDestination(ToolkitSession handle, NetReadFn netRead,
                                               NetWriteFn netWrite, SecureSocket *record,
                                               const char *host, uint32_t port) {
    SchannelSession *session = sessionOf(handle);
    failureReasonClear();
    peerFactsClear();
    noteHandshakeResumed(false);
    if (session == nullptr) return VARNEX_NOT_READY;
    // Refused before anything is sent, so no text reaches the gateway unchecked.
    if (!validDestination(host, port)) return VARNEX_REFUSED_ARGUMENT;
    takeCallbacks(session, netRead, netWrite, record);
    int32_t status = runHandshake(session);
    if (status != TK_OK) return status;
    status = askGatewayForDestination(session, host, port);
    if (status != TK_OK) session->tunnelRefused = true;
    return status;
}
