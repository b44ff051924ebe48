// The CONNECT dialogue with a relay gateway over the toolkit's channel.
#include "relay_dialogue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "failure_reason.h"
#include "relay_answer.h"
#include "relay_credentials.h"
#include "varnex.h"
#include "wipe.h"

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

static int32_t sendRequest(const RelayChannel *channel, const char *host, uint32_t port,
                           const char *authorization) {
    char request[REQUEST_MAX];
    int length = snprintf(request, sizeof request,
                          "CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\n%s\r\n", host, port, host,
                          port, authorization);
    int32_t status = TK_OK;
    if (length <= 0 || (size_t)length >= sizeof request) {
        status = VARNEX_REFUSED_ARGUMENT;
    } else {
        status = channel->writeAll(channel->state, (const uint8_t *)request, (size_t)length);
    }
    wipe(request, sizeof request);
    return status;
}

// --- answer -------------------------------------------------------------------

struct AnswerBuffer {
    uint8_t data[VARNEX_RELAY_HEADER_LIMIT];
    size_t used;        // bytes held
    size_t headerEnd;   // 0 until the header is complete
};

// A gateway that ends the channel before a complete answer gave no answer.
static int32_t readSome(const RelayChannel *channel, uint8_t *bytes, size_t capacity,
                        size_t *moved) {
    int32_t status = channel->readSome(channel->state, bytes, capacity, moved);
    return status == TK_CLOSE_ALERT || status == VARNEX_PROTOCOL_ERROR ? VARNEX_RELAY_BAD_ANSWER
                                                                       : status;
}

// Reads until the blank line, and not a byte further than the channel hands
// over with it: once the header is complete nothing more is read.  The TLS
// handshake is over by now, so a transport failure here is the wait for the
// answer running out (a gateway that closes is seen closing by the library):
// said as such, not as a failed handshake.
static int32_t readHeader(const RelayChannel *channel, AnswerBuffer *answer) {
    answer->headerEnd = relayHeaderEnd(answer->data, answer->used);
    while (answer->headerEnd == 0) {
        if (answer->used == sizeof answer->data) return VARNEX_RELAY_BAD_ANSWER;
        size_t moved = 0;
        int32_t status = readSome(channel, answer->data + answer->used,
                                  sizeof answer->data - answer->used, &moved);
        if (status == TK_TRANSPORT_FAILED) return VARNEX_RELAY_NO_ANSWER;
        if (status != TK_OK) return status;
        answer->used += moved;
        answer->headerEnd = relayHeaderEnd(answer->data, answer->used);
    }
    return TK_OK;
}

// Drops the header and `skip` body bytes, keeping what follows at the start.
static int32_t discardAnswer(const RelayChannel *channel, AnswerBuffer *answer, size_t skip) {
    size_t consumed = answer->headerEnd;
    size_t fromBuffer = answer->used - consumed < skip ? answer->used - consumed : skip;
    consumed += fromBuffer;
    skip -= fromBuffer;
    memmove(answer->data, answer->data + consumed, answer->used - consumed);
    answer->used -= consumed;
    answer->headerEnd = 0;
    uint8_t sink[512];
    while (skip > 0) {
        size_t moved = 0;
        int32_t status = readSome(channel, sink, skip < sizeof sink ? skip : sizeof sink, &moved);
        if (status != TK_OK) return status;
        skip -= moved;
    }
    return TK_OK;
}

// Bytes behind a 2xx header belong to the destination's stream.
static int32_t keepEarlyBytes(const RelayChannel *channel, const AnswerBuffer *answer) {
    size_t length = answer->used - answer->headerEnd;
    if (length == 0) return TK_OK;
    return channel->keepEarly(channel->state, answer->data + answer->headerEnd, length);
}

// --- one exchange -------------------------------------------------------------

struct Dialogue {
    const RelayChannel *channel;
    RelayCredentials *credentials;
    const GatewayIdentity *gateway;
    const char *host;
    uint32_t port;
    AnswerBuffer *answer;
};

// The challenges being answered, and how many answers a Digest nonce has had.
struct Answering {
    OfferedSchemes offered;
    uint32_t nonceCount;
};

// The salt of this context's credential prints, made once.
static const uint8_t *printSalt(CredentialOwner *owner, const DigestEngine *engine) {
    if (!owner->salted && engine != nullptr)
        owner->salted = engine->random(owner->salt, sizeof owner->salt);
    return owner->salted ? owner->salt : nullptr;
}

// The Proxy-Authorization line for this gateway, from the store when it may
// answer for this gateway, else typed afresh in the dialog.  The store is
// also asked for a gateway it may not answer when it may have been given new
// credentials since; what it holds then is sent only when it is new.
static int32_t authorizationFor(const Dialogue *dialogue, const Answering *answering,
                                char *authorization, size_t capacity) {
    CredentialOwner *owner = dialogue->credentials->owner;
    char peer[GATEWAY_NAME_MAX + 16];
    describeGateway(dialogue->gateway, peer, sizeof peer);
    char target[300];
    snprintf(target, sizeof target, "%s:%u", dialogue->host, dialogue->port);
    bool comparing = storeMayBeCompared(owner, dialogue->gateway);
    CredentialPrint print{};
    ChallengeAnswerRequest request{peer,
                                   comparing || storeMayAnswer(owner, dialogue->gateway),
                                   dialogue->credentials->prompt,
                                   &answering->offered,
                                   "CONNECT",
                                   target,
                                   dialogue->credentials->digest,
                                   answering->nonceCount,
                                   printSalt(owner, dialogue->credentials->digest),
                                   &print};
    size_t length = 0;
    int32_t status = relayAnswerChallenge(&request, authorization, capacity, &length);
    if (comparing && print.answered && sameAsHandedOut(owner, &print)) {
        // Still what another gateway was given (or this one refused): not
        // sent, and asked for in the dialog.
        wipe(authorization, capacity);
        request.fromStore = false;
        status = relayAnswerChallenge(&request, authorization, capacity, &length);
    }
    if (print.answered) credentialsHandedTo(owner, dialogue->gateway, &print);
    if (status != TK_OK)
        failureReasonSet("no credentials were given for %s (the prompt was cancelled or could "
                         "not be shown, or the user name is unusable)", peer);
    return status;
}

// answering is null when the request goes without credentials.
static int32_t exchange(const Dialogue *dialogue, const Answering *answering, RelayAnswer *parsed) {
    char authorization[AUTHORIZATION_MAX] = "";
    int32_t status = TK_OK;
    if (answering != nullptr)
        status = authorizationFor(dialogue, answering, authorization, sizeof authorization);
    if (status == TK_OK)
        status = sendRequest(dialogue->channel, dialogue->host, dialogue->port, authorization);
    wipe(authorization, sizeof authorization);
    if (status == TK_OK) status = readHeader(dialogue->channel, dialogue->answer);
    if (status == TK_OK &&
        !parseRelayAnswer(dialogue->answer->data, dialogue->answer->headerEnd, parsed))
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
        failureReasonSet("the gateway offers authentication by %s%s; only Basic and Digest "
                         "(MD5 or SHA-256, qop auth) are answered",
                         schemes.names, schemes.cut ? ", ..." : "");
    return VARNEX_RELAY_REFUSED;
}

// The gateway no longer takes these credentials: the next connection asks
// for them in the dialog instead of sending them again.
static int32_t credentialsRefused(const Dialogue *dialogue) {
    credentialsRefusedBy(dialogue->credentials->owner, dialogue->gateway);
    char peer[GATEWAY_NAME_MAX + 16];
    describeGateway(dialogue->gateway, peer, sizeof peer);
    failureReasonSet("%s refused the credentials that were sent", peer);
    return VARNEX_RELAY_CREDENTIALS_REFUSED;
}

// A Digest answer met a new challenge that calls its nonce stale: the
// credentials were right and go again with the new nonce, once.
static bool staleNonce(const Answering *answering, const RelayAnswer *parsed,
                       const DigestEngine *digest) {
    return parsed->statusCode == 407 && parsed->schemes.digest.stale &&
           relayAnswerScheme(&answering->offered, digest) == AnswerScheme::Digest &&
           relayAnswerScheme(&parsed->schemes, digest) == AnswerScheme::Digest;
}

// A gateway remembered as wanting credentials gets them with the first
// request, for the challenge it made last (a Digest nonce is used again with
// the next count).
static bool answerRemembered(const Dialogue *dialogue, Answering *answering) {
    RememberedChallenge *remembered =
        rememberedChallenge(dialogue->credentials->wantingCredentials, dialogue->gateway);
    if (remembered == nullptr) return false;
    offeredSchemesClear(&answering->offered);
    answering->offered.basic = remembered->basic;
    answering->offered.digest = remembered->digest;
    answering->nonceCount = ++remembered->nonceCount;
    return true;
}

// The host said it holds credentials for its gateway: Basic needs no
// challenge, so they go with the first request, but only to a gateway the
// store may answer (never a peer whose name was not checked, one that
// refused them, or another than the one they were handed to), so nothing
// unasked goes anywhere a 407 would not have sent it.
static bool offerBasicFirst(const Dialogue *dialogue, Answering *answering) {
    if (!dialogue->credentials->basicFirst ||
        !storeMayAnswer(dialogue->credentials->owner, dialogue->gateway))
        return false;
    offeredSchemesClear(&answering->offered);
    answering->offered.basic = true;
    answering->nonceCount = 0;
    return true;
}

// Whether an answer to a request with credentials turns them down.  Basic
// sent unasked to a gateway that wants another scheme is met by a 407
// without Basic: that is the gateway's challenge, no verdict on them.
static bool refusesCredentialsSent(bool unasked, const RelayAnswer *parsed) {
    if (parsed->statusCode == 401) return true;  // tinyproxy's refusal
    return parsed->statusCode == 407 && (!unasked || parsed->schemes.basic);
}

static int32_t converse(const Dialogue *dialogue) {
    GatewayMemory *memory = dialogue->credentials->wantingCredentials;
    const DigestEngine *digest = dialogue->credentials->digest;
    Answering answering;
    bool withCredentials = answerRemembered(dialogue, &answering);
    bool unasked = !withCredentials && offerBasicFirst(dialogue, &answering);
    withCredentials = withCredentials || unasked;
    bool staleAnswered = false;
    for (;;) {
        RelayAnswer parsed;
        int32_t status = exchange(dialogue, withCredentials ? &answering : nullptr, &parsed);
        if (status != TK_OK) return status;
        if (parsed.statusCode >= 200 && parsed.statusCode <= 299)
            return keepEarlyBytes(dialogue->channel, dialogue->answer);
        if (withCredentials && refusesCredentialsSent(unasked, &parsed)) {
            if (staleAnswered || !staleNonce(&answering, &parsed, digest))
                return credentialsRefused(dialogue);
            staleAnswered = true;
        }
        unasked = false;
        bool answerable = relayAnswerScheme(&parsed.schemes, digest) != AnswerScheme::None;
        if (parsed.statusCode != 407 || !answerable) return gatewayRefused(&parsed);
        RememberedChallenge *remembered =
            rememberWantsCredentials(memory, dialogue->gateway, &parsed.schemes);
        if (!relayKeepsConnection(&parsed)) return VARNEX_RELAY_CREDENTIALS_NEXT;
        status = discardAnswer(dialogue->channel, dialogue->answer, (size_t)parsed.contentLength);
        if (status != TK_OK) return status;
        answering.offered = parsed.schemes;
        answering.nonceCount = ++remembered->nonceCount;
        withCredentials = true;
    }
}

bool relayGatewayAnswered(int32_t status) {
    return status == VARNEX_RELAY_REFUSED || status == VARNEX_RELAY_CREDENTIALS_NEXT ||
           status == VARNEX_RELAY_NO_CREDENTIALS || status == VARNEX_RELAY_CREDENTIALS_REFUSED;
}

int32_t relayAskForDestination(const RelayChannel *channel, RelayCredentials *credentials,
                               const GatewayIdentity *gateway, const char *host, uint32_t port) {
    AnswerBuffer *answer = (AnswerBuffer *)malloc(sizeof(AnswerBuffer));
    if (answer == nullptr) return TK_OUT_OF_MEMORY;
    answer->used = 0;
    answer->headerEnd = 0;
    Dialogue dialogue{channel, credentials, gateway, host, port, answer};
    int32_t status = converse(&dialogue);
    wipe(answer, sizeof(AnswerBuffer));
    free(answer);
    return status;
}
