// The relay gateway is asked for the destination over the SChannel session:
// the shared dialogue, with this toolkit's sealing, opening, and the
// session's pending bytes for what arrives behind the answer.
#include <string.h>

#include "records.h"
#include "relay_dialogue.h"

static int32_t channelWriteAll(void *state, const uint8_t *bytes, size_t length) {
    return encryptAndSend((SchannelSession *)state, bytes, length);
}

// Bytes of a record beyond capacity wait with the pending bytes, which the
// first Read hands over.
static int32_t channelReadSome(void *state, uint8_t *bytes, size_t capacity, size_t *moved) {
    SchannelSession *session = (SchannelSession *)state;
    if (session->pendingLength > 0) {
        size_t count = session->pendingLength < capacity ? session->pendingLength : capacity;
        memcpy(bytes, session->pending, count);
        memmove(session->pending, session->pending + count, session->pendingLength - count);
        session->pendingLength -= count;
        *moved = count;
        return TK_OK;
    }
    uint8_t *data = nullptr;
    size_t length = 0;
    int32_t status = decryptRecord(session, &data, &length);
    if (status != TK_OK) return status;
    size_t count = length < capacity ? length : capacity;
    memcpy(bytes, data, count);
    if (length > count) status = keepPending(session, data + count, length - count, false);
    dropRecord(session);
    *moved = count;
    return status;
}

// The answer buffer's tail comes before any rest of the record it ended in.
static int32_t channelKeepEarly(void *state, const uint8_t *bytes, size_t length) {
    return keepPending((SchannelSession *)state, bytes, length, true);
}

int32_t askGatewayForDestination(SchannelSession *session, const char *host, uint32_t port) {
    SchannelContext *context = session->context;
    RelayChannel channel{session, channelWriteAll, channelReadSome, channelKeepEarly};
    RelayCredentials credentials{&context->gatewaysWantingCredentials, &context->credentialOwner,
                                 registeredPrompt, &PLATFORM_DIGEST_ENGINE, hostHoldsCredentials};
    GatewayIdentity gateway;
    // Reached only after a handshake, so a checked name matched the
    // certificate; it is a plain DNS name of at most 253 characters.
    identifyGateway(session->checkName, session->expectedName, session->peerAddress,
                    session->peerPort, &gateway);
    return relayAskForDestination(&channel, &credentials, &gateway, host, port);
}
