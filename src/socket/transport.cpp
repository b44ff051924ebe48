// The transport callbacks the toolkit calls back with a secure socket: one
// adapter per direction that turns the lower interface's would-block into a
// counted, idle-paced retry, and the two plaintext buffers.
#include "socket/transport.h"

#include "control/library_state.h"
#include "platform/platform.h"
#include "socket/call_guard.h"
#include "socket/error_report.h"
#include "socket/secure_socket.h"

namespace {

constexpr uint8_t RECORD_HANDSHAKE = 22;
constexpr uint8_t RECORD_APPLICATION_DATA = 23;
constexpr uint8_t MAJOR_VERSION = 3;

void idle() {
    if (state.idleCallback != nullptr) state.idleCallback((int32_t)WAIT_STEP_MS);
}

// Only the first reply to a handshake record and the first reply to an
// application-data record are waited for with a limit after the handshake.
bool awaitingFirstReply(const SecureSocket *record) {
    return record->recordState == RS_HANDSHAKE_SENT || record->recordState == RS_DATA_SENT;
}

// Counts one would-block wait; TK_TRANSPORT_FAILED once the allowance is used up.
// The comparison uses the count before this wait, in 32-bit unsigned arithmetic.
// Close's drain is timed like the first replies: one allowance for all of it.
int32_t countWait(SecureSocket *record) {
    uint32_t waited = record->waitCount * WAIT_STEP_MS;
    int32_t status = TK_OK;
    if (!record->handshakeFinished) {
        if (waited > HANDSHAKE_WAIT_CAP_MS) status = TK_TRANSPORT_FAILED;
        else if (state.timeoutMs != 0 && waited > state.timeoutMs) status = TK_TRANSPORT_FAILED;
        record->waitCount += 1;
    } else if (record->draining || awaitingFirstReply(record)) {
        if (waited > state.timeoutMs) status = TK_TRANSPORT_FAILED;
        record->waitCount += 1;
    }
    return status;
}

// The first bytes after a handshake or application-data record end that wait.
// Bytes that reach close's drain do not restart its allowance.
void noteBytesReceived(SecureSocket *record) {
    if (record->draining) return;
    if (record->recordState == RS_DATA_SENT) {
        record->recordState = RS_DATA_ANSWERED;
        record->waitCount = 0;
    } else if (record->recordState == RS_HANDSHAKE_SENT) {
        record->recordState = RS_HANDSHAKE_ANSWERED;
        record->waitCount = 0;
    }
}

void recogniseRecord(SecureSocket *record, const uint8_t *data, uint32_t length) {
    if (length < 2 || data[1] != MAJOR_VERSION) return;
    if (record->recordState == RS_INITIAL && data[0] == RECORD_HANDSHAKE)
        record->recordState = RS_HANDSHAKE_SENT;
    else if (record->recordState == RS_HANDSHAKE_ANSWERED && data[0] == RECORD_APPLICATION_DATA)
        record->recordState = RS_DATA_SENT;
}

}  // namespace

int32_t waitOnce(SecureSocket *record) {
    int32_t status = countWait(record);
    idle();  // on every wait, also the one that ends the allowance
    // The idle routine may have closed the socket: nothing more goes to its handle.
    return closedDuringCall(record) ? TK_TRANSPORT_FAILED : status;
}

// A socket closed from inside the call in progress fails at once, with no
// lower call on its closed handle.
int32_t BV_CALL netRead(uint8_t *buffer, uint32_t length, uint32_t *received, SecureSocket *record) {
    if (closedDuringCall(record)) return TK_TRANSPORT_FAILED;
    int32_t result = record->lower.recv(record->handle, (char *)buffer, (int32_t)length, 0);
    if (result == -1) {
        if (readLastError() != WSA_E_WOULDBLOCK) return TK_TRANSPORT_FAILED;
        *received = 0;
        return waitOnce(record);
    }
    if (result == 0) {
        record->peerClosed = 1;
        return TK_TRANSPORT_FAILED;
    }
    // A count the buffer cannot hold is a broken lower interface, not data.
    if (result < 0 || (uint32_t)result > length) return TK_TRANSPORT_FAILED;
    *received = (uint32_t)result;
    noteBytesReceived(record);
    return TK_OK;
}

int32_t BV_CALL netWrite(const uint8_t *data, uint32_t length, SecureSocket *record) {
    recogniseRecord(record, data, length);
    uint32_t sent = 0;
    while (sent < length) {
        if (closedDuringCall(record)) return TK_TRANSPORT_FAILED;  // also by the idle routine below
        int32_t result = record->lower.send(record->handle, (const char *)data + sent,
                                            (int32_t)(length - sent), 0);
        if (result == -1) {
            if (readLastError() != WSA_E_WOULDBLOCK) return TK_TRANSPORT_FAILED;
            idle();  // writing is never timed out: the lower send decides
            continue;
        }
        // More than was offered, another negative value, or nothing taken at
        // all: a broken lower send, which retrying would only spin on.
        if (result <= 0 || (uint32_t)result > length - sent) return TK_TRANSPORT_FAILED;
        sent += (uint32_t)result;
    }
    return TK_OK;
}

int32_t BV_CALL plainSource(uint8_t *destination, uint32_t length, uint32_t *count,
                            SecureSocket *record) {
    uint32_t n = length < record->sendRemaining ? length : record->sendRemaining;
    if (n != 0) platform.moveMemory(destination, record->sendData, n);
    *count = n;
    record->sendData += n;
    record->sendRemaining -= n;
    return TK_OK;
}

namespace {

// A buffer of exactly length bytes, empty; TK_OUT_OF_MEMORY leaves none at all.
int32_t replaceEmptyBuffer(SecureSocket *record, uint32_t length) {
    platform.release(record->recvBuffer);
    record->recvBuffer = (uint8_t *)platform.allocate(length);
    record->recvCapacity = 0;
    record->recvRead = record->recvWrite = 0;
    if (record->recvBuffer == nullptr) return TK_OUT_OF_MEMORY;
    record->recvCapacity = length;
    return TK_OK;
}

// A buffer of exactly unread + length bytes with the unread bytes at its
// start; on failure the old buffer, its bytes and its offsets stay as they were.
int32_t growBuffer(SecureSocket *record, uint32_t unread, uint32_t length) {
    if (length > UINT32_MAX - unread) return TK_OUT_OF_MEMORY;
    uint8_t *grown = (uint8_t *)platform.allocate(unread + length);
    if (grown == nullptr) return TK_OUT_OF_MEMORY;
    platform.moveMemory(grown, record->recvBuffer + record->recvRead, unread);
    platform.release(record->recvBuffer);
    record->recvBuffer = grown;
    record->recvCapacity = unread + length;
    record->recvRead = 0;
    record->recvWrite = unread;
    return TK_OK;
}

// Makes room for length bytes behind the unread ones, which end up at offset 0
// whenever bytes are appended behind them.
int32_t makeRoom(SecureSocket *record, uint32_t length) {
    uint32_t unread = record->recvWrite - record->recvRead;
    if (record->recvBuffer == nullptr || (unread == 0 && record->recvCapacity < length))
        return replaceEmptyBuffer(record, length);
    if (unread == 0) {
        record->recvRead = record->recvWrite = 0;
        return TK_OK;
    }
    if (record->recvCapacity - unread >= length) {
        if (record->recvRead != 0)
            platform.moveMemory(record->recvBuffer, record->recvBuffer + record->recvRead, unread);
        record->recvRead = 0;
        record->recvWrite = unread;
        return TK_OK;
    }
    return growBuffer(record, unread, length);
}

// Plaintext that fits whole goes straight to the receiving host, as long as
// nothing waits before it in the receive buffer.  Only whole: a toolkit keeps
// the bytes of a sink that failed and hands them over again.
bool fillHostBuffer(const uint8_t *data, uint32_t length, SecureSocket *record) {
    if (record->hostBuffer == nullptr || length == 0 || record->recvWrite != record->recvRead)
        return false;
    if (record->hostRoom - record->hostFilled < length) return false;
    platform.moveMemory(record->hostBuffer + record->hostFilled, data, length);
    record->hostFilled += length;
    return true;
}

}  // namespace

int32_t BV_CALL plainSink(const uint8_t *data, uint32_t length, SecureSocket *record) {
    if (fillHostBuffer(data, length, record)) return TK_OK;
    // Empty plaintext on a socket without a buffer: nothing to keep, so no
    // block of no bytes is made for it.
    if (length == 0 && record->recvBuffer == nullptr) return TK_OK;
    int32_t status = makeRoom(record, length);
    if (status != TK_OK) return status;
    if (length != 0) platform.moveMemory(record->recvBuffer + record->recvWrite, data, length);
    record->recvWrite += length;
    return TK_OK;
}
