// The only place where SChannel's buffers meet the library's transport
// callbacks.  SChannel never touches the socket: ciphertext goes out through
// netWrite and comes in through netRead, one record at a time.
#include <string.h>

#include "records.h"

void takeCallbacks(SchannelSession *session, NetReadFn netRead, NetWriteFn netWrite,
                   SecureSocket *record) {
    if (netRead != nullptr) session->netRead = netRead;
    if (netWrite != nullptr) session->netWrite = netWrite;
    session->record = record;
}

int32_t sendBytes(SchannelSession *session, const uint8_t *bytes, size_t length) {
    if (length == 0) return TK_OK;
    if (session->netWrite == nullptr) return TK_TRANSPORT_FAILED;
    return session->netWrite(bytes, (uint32_t)length, session->record);
}

int32_t sendToken(SchannelSession *session, SecBuffer *token) {
    int32_t status = TK_OK;
    if (token->pvBuffer != nullptr) {
        status = sendBytes(session, (const uint8_t *)token->pvBuffer, token->cbBuffer);
        FreeContextBuffer(token->pvBuffer);
        token->pvBuffer = nullptr;
        token->cbBuffer = 0;
    }
    return status;
}

// A would-block (status 0, nothing received) is retried: each netRead counts
// against the library's wait allowance and calls the host's idle routine, so
// the wait is bounded there.
int32_t receiveRecord(SchannelSession *session) {
    if (session->netRead == nullptr) return TK_TRANSPORT_FAILED;
    size_t start = session->receivedLength;
    for (;;) {
        size_t held = session->receivedLength;
        size_t end = pendingRecordEnd(session->received, held);
        if (end == held) {
            if (held > start) return TK_OK;
            end = held + RECORD_HEADER_BYTES;
        }
        if (end > RECORD_BUFFER_BYTES) return VARNEX_PROTOCOL_ERROR;
        uint32_t received = 0;
        int32_t status = session->netRead(session->received + held, (uint32_t)(end - held),
                                          &received, session->record);
        if (status != TK_OK) return status;
        if (received > end - held) received = (uint32_t)(end - held);
        session->receivedLength += received;
    }
}

void keepReceivedTail(SchannelSession *session, size_t count) {
    if (count > session->receivedLength) count = session->receivedLength;
    memmove(session->received, session->received + session->receivedLength - count, count);
    session->receivedLength = count;
}
