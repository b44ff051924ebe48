// Write, Read and Close of an established session: records sealed with
// EncryptMessage and sent through netWrite, records received through
// netRead and opened with DecryptMessage in place.
#include <stdlib.h>
#include <string.h>

#include "failure_reason.h"
#include "records.h"
#include "wipe.h"

// Moves data over a session whose handshake is done; Write, Read and Close all pass this gate
// first. Outgoing plaintext is placed behind the header room of sendBuffer, sealed there and sent.
// Incoming bytes gather in received, are opened in place and handed to the sink, and only then is
// the record dropped. Plaintext the sink refuses waits in pending and goes out first on the next
// Read. Once failed is set, Write and Close refuse, and Read gives out no more than what is
// pending.
bool established(const SchannelSession *session) {
    return session != nullptr && session->haveEngine && session->handshakeDone &&
           !session->tunnelRefused;
}

// --- sending ------------------------------------------------------------------

// Seals the length bytes that sit behind the header room of the send buffer.
static int32_t sealAndSend(SchannelSession *session, size_t length) {
    const SecPkgContext_StreamSizes &sizes = session->sizes;
    uint8_t *record = session->sendBuffer;
    // Header, data and trailer lie back to back in one buffer, so the sealed record can be sent as
    // one run. The trailer starts right behind the data, wherever a short record ends.
    SecBuffer buffers[4] = {
        {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
        {(ULONG)length, SECBUFFER_DATA, record + sizes.cbHeader},
        {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes.cbHeader + length},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    if (EncryptMessage(&session->engine, 0, &message, 0) != SEC_E_OK) {
        session->failed = true;
        return VARNEX_PROTOCOL_ERROR;
    }
    // EncryptMessage writes the sizes it really used back into the buffers, so the sum is taken
    // after the call. With 100 bytes of data, a 5-byte header and a trailer that came out at 24,
    // wire is 129 and added is 29.
    size_t wire = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    // The stream sizes give the most a record may add (Wine's trailer room
    // is 256 bytes); what a record really added on the wire is reported.
    int32_t added = (int32_t)(wire - length);
    // The overhead starts at header plus trailer room and can only shrink, down to the smallest
    // cost seen so far.
    if (added > 0 && added < session->overhead) session->overhead = added;
    return sendBytes(session, record, wire);
}

int32_t encryptAndSend(SchannelSession *session, const uint8_t *plain, size_t length) {
    while (length > 0) {
        // Cuts the text into records of at most cbMaximumMessage. With a maximum of 16384, 40000
        // bytes go out as 16384, 16384 and 7232. If a later piece fails, the earlier ones have
        // already been sent.
        size_t chunk = length < session->sizes.cbMaximumMessage ? length
                                                                : session->sizes.cbMaximumMessage;
        memcpy(session->sendBuffer + session->sizes.cbHeader, plain, chunk);
        int32_t status = sealAndSend(session, chunk);
        if (status != TK_OK) return status;
        plain += chunk;
        length -= chunk;
    }
    return TK_OK;
}

int32_t BV_CALL schannelWrite(ToolkitSession handle, PlainSourceFn plainSource,
                              NetWriteFn netWrite, SecureSocket *record) {
    SchannelSession *session = sessionOf(handle);
    if (!established(session) || plainSource == nullptr) return VARNEX_NOT_READY;
    takeCallbacks(session, nullptr, netWrite, record);
    failureReasonClear();
    if (session->failed || session->closeSent) return VARNEX_PROTOCOL_ERROR;
    for (;;) {
        uint32_t count = 0;
        uint8_t *room = session->sendBuffer + session->sizes.cbHeader;
        int32_t status = plainSource(room, session->sizes.cbMaximumMessage, &count, record);
        // A count of zero with TK_OK is the normal end of a Write; any other status from the
        // source stops it and is passed on, and that round's bytes are not sent.
        if (status != TK_OK || count == 0) return status;
        // The data area holds no more than this, so a larger count would make the seal run past
        // the buffer.
        if (count > session->sizes.cbMaximumMessage) count = session->sizes.cbMaximumMessage;
        status = sealAndSend(session, count);
        if (status != TK_OK) return status;
    }
}

// --- receiving ----------------------------------------------------------------

void dropRecord(SchannelSession *session) {
    // Plaintext from decryptRecord lies inside the received buffer, so this may run only after
    // that plaintext has been used or copied.
    keepReceivedTail(session, session->extraAfterRecord);
    session->extraAfterRecord = 0;
}

static const SecBuffer *bufferOf(const SecBuffer *buffers, ULONG type) {
    // DecryptMessage relabels the buffers, so the results are looked up by type and not by
    // position.
    for (int i = 0; i < 4; i++)
        if (buffers[i].BufferType == type) return &buffers[i];
    return nullptr;
}

// The end of the stream: Windows says so with SEC_I_CONTEXT_EXPIRED, Wine
// with an alert record that opens to no data.
static int32_t peerClosed(SchannelSession *session) {
    dropRecord(session);
    session->peerClosed = true;
    return TK_CLOSE_ALERT;
}

// On TK_OK, data points into the received buffer, and the caller has to call dropRecord before
// asking for the next record. Records without plaintext are dealt with here and never reach the
// caller.
int32_t decryptRecord(SchannelSession *session, uint8_t **data, size_t *length) {
    for (;;) {
        if (session->peerClosed) return TK_CLOSE_ALERT;
        if (firstRecordLength(session->received, session->receivedLength) == 0) {
            int32_t status = receiveRecord(session);
            if (status != TK_OK) return status;
            continue;
        }
        // Read before the record is opened over the same bytes; it later tells an empty alert,
        // which ends the stream, from an empty data record, which is skipped.
        uint8_t recordType = session->received[0];
        SecBuffer buffers[4] = {
            {(ULONG)session->receivedLength, SECBUFFER_DATA, session->received},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS result = DecryptMessage(&session->engine, &message, 0, nullptr);
        const SecBuffer *extra = bufferOf(buffers, SECBUFFER_EXTRA);
        // Saved in the session because the buffers are local while the record is dropped later,
        // often by the caller. Zero means nothing follows this record.
        session->extraAfterRecord = extra != nullptr ? extra->cbBuffer : 0;
        const SecBuffer *plain = bufferOf(buffers, SECBUFFER_DATA);
        if (result == SEC_E_OK && plain != nullptr && plain->cbBuffer > 0) {
            *data = (uint8_t *)plain->pvBuffer;
            *length = plain->cbBuffer;
            return TK_OK;
        }
        if (result == SEC_I_CONTEXT_EXPIRED) return peerClosed(session);
        if (result == SEC_E_OK) {
            if (recordType == RECORD_TYPE_ALERT) return peerClosed(session);
            dropRecord(session);  // an empty record
            continue;
        }
        if (result == SEC_I_RENEGOTIATE) {
            // TLS 1.3 messages after the handshake (tickets, key updates):
            // the context takes them from the bytes behind the record.
            dropRecord(session);
            // The message may already be held in full, so the first step runs on those bytes
            // without waiting for the network.
            int32_t status = continueContext(session, false);
            if (status == TK_OK) continue;
            session->failed = true;
            return status == VARNEX_HANDSHAKE_FAILED ? VARNEX_PROTOCOL_ERROR : status;
        }
        session->failed = true;
        failureReasonSet("a record from the server could not be opened (0x%08lx)",
                         (unsigned long)result);
        return VARNEX_PROTOCOL_ERROR;
    }
}

// Joins bytes to the pending plaintext, before or behind it: with CD pending, AB in front gives
// ABCD. The old block is released only after both parts are copied, so a failed allocation leaves
// it as it was.
int32_t keepPending(SchannelSession *session, const uint8_t *bytes, size_t length, bool inFront) {
    size_t total = session->pendingLength + length;
    uint8_t *joined = (uint8_t *)malloc(total);
    if (joined == nullptr) return TK_OUT_OF_MEMORY;
    size_t before = inFront ? 0 : session->pendingLength;
    memcpy(joined + before, bytes, length);
    if (session->pendingLength > 0)
        memcpy(joined + (inFront ? length : 0), session->pending, session->pendingLength);
    dropPending(session);
    session->pending = joined;
    session->pendingLength = total;
    return TK_OK;
}

void dropPending(SchannelSession *session) {
    if (session->pending != nullptr) {
        wipe(session->pending, session->pendingLength);
        free(session->pending);
    }
    session->pending = nullptr;
    session->pendingLength = 0;
}

// Hands bytes to plainSink; when the library cannot take them they are kept
// for the next Read instead of being lost.
static int32_t deliver(SchannelSession *session, PlainSinkFn plainSink, const uint8_t *data,
                       size_t length) {
    int32_t status = plainSink(data, (uint32_t)length, session->record);
    if (status != TK_OK) keepPending(session, data, length, false);
    return status;
}

static int32_t deliverPending(SchannelSession *session, PlainSinkFn plainSink) {
    int32_t status = plainSink(session->pending, (uint32_t)session->pendingLength, session->record);
    // On a refusal everything stays pending, and the next Read offers the whole block again.
    if (status == TK_OK) dropPending(session);
    return status;
}

int32_t BV_CALL schannelRead(ToolkitSession handle, NetReadFn netRead, PlainSinkFn plainSink,
                             SecureSocket *record) {
    SchannelSession *session = sessionOf(handle);
    if (!established(session) || plainSink == nullptr) return VARNEX_NOT_READY;
    takeCallbacks(session, netRead, nullptr, record);
    failureReasonClear();
    bool delivered = false;
    // Older plaintext has to go first, or the host would receive the stream out of order.
    if (session->pending != nullptr) {
        int32_t status = deliverPending(session, plainSink);
        if (status != TK_OK) return status;
        delivered = true;
    }
    // After a TLS error the context opens nothing more: no waiting for bytes.
    if (session->failed) return delivered ? TK_OK : VARNEX_PROTOCOL_ERROR;
    // Waits for the first plaintext, then opens what is already held
    // without waiting again.
    for (;;) {
        // Once something was delivered, an incomplete record is left for the next Read. A closed
        // peer skips this return so that decryptRecord can report TK_CLOSE_ALERT.
        if (delivered && !session->peerClosed &&
            firstRecordLength(session->received, session->receivedLength) == 0)
            return TK_OK;
        uint8_t *data = nullptr;
        size_t length = 0;
        int32_t status = decryptRecord(session, &data, &length);
        // This status can follow plaintext already delivered in the same call, for instance when a
        // data record and the closing alert arrive together.
        if (status != TK_OK) return status;
        status = deliver(session, plainSink, data, length);
        // Dropped even when the sink refused, since deliver works from a copy by then; keeping the
        // record would open it twice.
        dropRecord(session);
        if (status != TK_OK) return status;
        delivered = true;
    }
}

int32_t BV_CALL schannelClose(ToolkitSession handle, NetWriteFn netWrite, SecureSocket *record) {
    SchannelSession *session = sessionOf(handle);
    if (!established(session)) return VARNEX_NOT_READY;
    takeCallbacks(session, nullptr, netWrite, record);
    failureReasonClear();
    if (session->failed) return VARNEX_PROTOCOL_ERROR;
    if (session->closeSent) return TK_OK;
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
    SecBufferDesc control{SECBUFFER_VERSION, 1, &token};
    // This only marks the context for shutdown; the closing message itself is produced and sent by
    // sendControlResult.
    if (ApplyControlToken(&session->engine, &control) != SEC_E_OK) return VARNEX_PROTOCOL_ERROR;
    int32_t status = sendControlResult(session);
    // Set only after a successful send, so a failed Close can be tried again. From then on Write
    // refuses, while Read still works.
    if (status == TK_OK) session->closeSent = true;
    return status;
}
