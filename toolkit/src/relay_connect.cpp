// Asking a relay gateway for the destination inside the TLS channel:
// "CONNECT host:port HTTP/1.1", its answer, and Basic authentication when the
// gateway asks for it.
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <string.h>

#include "failure_reason.h"
#include "gateways.h"
#include "records.h"
#include "relay_answer.h"
#include "relay_credentials.h"

constexpr size_t AUTHORIZATION_MAX = 3072;
constexpr size_t REQUEST_MAX = AUTHORIZATION_MAX + 1024;


// --- request ------------------------------------------------------------------

// Only name and address characters: nothing that could end or extend the line.
bool validDestination(const char *host, uint32_t port) {
    if (host == nullptr || port == 0 || port > 65535) return false;
    size_t length = strnlen(host, 256);
    if (length == 0 || length > 255) return false;
    for (size_t i = 0; i < length; i++) {
        char c = host[i];
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

static int32_t sendRequest(VarnexSession *session, const char *host, uint32_t port,
                           const char *authorization) {
    char request[REQUEST_MAX];
    int length = snprintf(request, sizeof request,
                          "CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\n%s\r\n", host, port, host,
                          port, authorization);
    int32_t status = TK_OK;
    if (length <= 0 || (size_t)length >= sizeof request) {
        status = VARNEX_REFUSED_ARGUMENT;
    } else {
        // The same bytes on every retry: a write is never retried with other data.
        EngineBytes bytes{request, (size_t)length, 0};
        int sslError = 0;
        if (engineStep(session, engineWriteAll, &bytes, true, &sslError) != TK_OK)
            status = dataFailureStatus(session, sslError);
    }
    OPENSSL_cleanse(request, sizeof request);
    return status;
}

// --- answer -------------------------------------------------------------------

struct AnswerBuffer {
    uint8_t data[VARNEX_RELAY_HEADER_LIMIT];
    size_t used;        // bytes held
    size_t headerEnd;   // 0 until the header is complete
};

static int32_t readFailure(VarnexSession *session, int sslError) {
    int32_t status = dataFailureStatus(session, sslError);
    // A gateway that ends the channel before a complete answer gave no answer.
    return status == TK_CLOSE_ALERT || status == VARNEX_PROTOCOL_ERROR ? VARNEX_RELAY_BAD_ANSWER
                                                                        : status;
}

// Reads until the blank line, and not a byte further than the engine hands
// over with it: once the header is complete nothing more is read.
static int32_t readHeader(VarnexSession *session, AnswerBuffer *answer) {
    answer->headerEnd = relayHeaderEnd(answer->data, answer->used);
    while (answer->headerEnd == 0) {
        if (answer->used == sizeof answer->data) return VARNEX_RELAY_BAD_ANSWER;
        EngineBytes bytes{answer->data + answer->used, sizeof answer->data - answer->used, 0};
        int sslError = 0;
        if (engineStep(session, engineReadSome, &bytes, true, &sslError) != TK_OK)
            return readFailure(session, sslError);
        answer->used += bytes.moved;
        answer->headerEnd = relayHeaderEnd(answer->data, answer->used);
    }
    return TK_OK;
}

// Drops the header and `skip` body bytes, keeping what follows at the start.
static int32_t discardAnswer(VarnexSession *session, AnswerBuffer *answer, size_t skip) {
    size_t consumed = answer->headerEnd;
    size_t fromBuffer = answer->used - consumed < skip ? answer->used - consumed : skip;
    consumed += fromBuffer;
    skip -= fromBuffer;
    memmove(answer->data, answer->data + consumed, answer->used - consumed);
    answer->used -= consumed;
    answer->headerEnd = 0;
    uint8_t sink[512];
    while (skip > 0) {
        EngineBytes bytes{sink, skip < sizeof sink ? skip : sizeof sink, 0};
        int sslError = 0;
        if (engineStep(session, engineReadSome, &bytes, true, &sslError) != TK_OK)
            return readFailure(session, sslError);
        skip -= bytes.moved;
    }
    return TK_OK;
}

// Bytes behind a 2xx header belong to the destination's stream.
static int32_t keepEarlyBytes(VarnexSession *session, const AnswerBuffer *answer) {
    size_t length = answer->used - answer->headerEnd;
    if (length == 0) return TK_OK;
    session->early = (uint8_t *)OPENSSL_malloc(length);
    if (session->early == nullptr) return TK_OUT_OF_MEMORY;
    memcpy(session->early, answer->data + answer->headerEnd, length);
    session->earlyLength = length;
    return TK_OK;
}

// --- one exchange -------------------------------------------------------------

// The Proxy-Authorization line for this gateway, from the store when it may
// answer for this gateway, else typed afresh in the dialog.
static int32_t authorizationFor(VarnexSession *session, const GatewayIdentity *gateway,
                                char *authorization, size_t capacity, size_t *length) {
    CredentialOwner *owner = &session->context->credentialOwner;
    char peer[GATEWAY_NAME_MAX + 16];
    describeGateway(gateway, peer, sizeof peer);
    int32_t status = relayAuthorization(peer, storeMayAnswer(owner, gateway), authorization,
                                        capacity, length);
    if (status == TK_OK) {
        credentialsHandedTo(owner, gateway);
    } else {
        failureReasonSet("no credentials were given for %s (the prompt was cancelled or could "
                         "not be shown, or the user name is unusable)", peer);
    }
    return status;
}

static int32_t exchange(VarnexSession *session, const GatewayIdentity *gateway, const char *host,
                        uint32_t port, bool withCredentials, AnswerBuffer *answer,
                        RelayAnswer *parsed) {
    char authorization[AUTHORIZATION_MAX] = "";
    size_t authorizationLength = 0;
    int32_t status = TK_OK;
    if (withCredentials)
        status = authorizationFor(session, gateway, authorization, sizeof authorization,
                                  &authorizationLength);
    if (status == TK_OK) status = sendRequest(session, host, port, authorization);
    OPENSSL_cleanse(authorization, sizeof authorization);
    if (status == TK_OK) status = readHeader(session, answer);
    if (status == TK_OK && !parseRelayAnswer(answer->data, answer->headerEnd, parsed))
        status = VARNEX_RELAY_BAD_ANSWER;
    return status;
}

// A refusal of the tunnel, or a demand for a scheme this toolkit cannot answer.
static int32_t gatewayRefused(const RelayAnswer *answer) {
    const OfferedSchemes &schemes = answer->schemes;
    if (answer->statusCode != 407)
        failureReasonSet("the gateway answered %d to CONNECT", (int)answer->statusCode);
    else if (schemes.length == 0)
        failureReasonSet("the gateway asks for credentials but offers no authentication scheme");
    else
        failureReasonSet("the gateway offers authentication by %s%s; only Basic is supported",
                         schemes.names, schemes.cut ? ", ..." : "");
    return VARNEX_RELAY_REFUSED;
}

// The gateway no longer takes these credentials: the next connection asks
// for them in the dialog instead of sending them again.
static int32_t credentialsRefused(VarnexSession *session, const GatewayIdentity *gateway) {
    credentialsRefusedBy(&session->context->credentialOwner, gateway);
    char peer[GATEWAY_NAME_MAX + 16];
    describeGateway(gateway, peer, sizeof peer);
    failureReasonSet("%s refused the credentials that were sent", peer);
    return VARNEX_RELAY_CREDENTIALS_REFUSED;
}

static int32_t askWithBuffer(VarnexSession *session, const char *host, uint32_t port,
                             AnswerBuffer *answer) {
    GatewayMemory *memory = &session->context->gatewaysWantingCredentials;
    GatewayIdentity gateway;
    identifyGateway(session, &gateway);
    bool withCredentials = wantsCredentials(memory, &gateway);
    for (;;) {
        RelayAnswer parsed;
        int32_t status = exchange(session, &gateway, host, port, withCredentials, answer, &parsed);
        if (status != TK_OK) return status;
        if (parsed.statusCode >= 200 && parsed.statusCode <= 299)
            return keepEarlyBytes(session, answer);
        // Some gateways (tinyproxy) refuse credentials they were sent with 401.
        bool authenticationAnswer = parsed.statusCode == 407 || parsed.statusCode == 401;
        if (withCredentials && authenticationAnswer) return credentialsRefused(session, &gateway);
        if (parsed.statusCode != 407 || !parsed.schemes.basic) return gatewayRefused(&parsed);
        rememberWantsCredentials(memory, &gateway);
        if (!relayKeepsConnection(&parsed)) return VARNEX_RELAY_CREDENTIALS_NEXT;
        status = discardAnswer(session, answer, (size_t)parsed.contentLength);
        if (status != TK_OK) return status;
        withCredentials = true;
    }
}

int32_t askGatewayForDestination(VarnexSession *session, const char *host, uint32_t port) {
    AnswerBuffer *answer = (AnswerBuffer *)OPENSSL_malloc(sizeof(AnswerBuffer));
    if (answer == nullptr) return TK_OUT_OF_MEMORY;
    answer->used = 0;
    answer->headerEnd = 0;
    int32_t status = askWithBuffer(session, host, port, answer);
    OPENSSL_clear_free(answer, sizeof(AnswerBuffer));
    return status;
}
