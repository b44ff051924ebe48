// Upper slots 3, 5 and 7: plaintext through the toolkit's Write and Read, and
// close with the close alert and the drain of what the peer still sends.
#include "control/library_state.h"
#include "platform/platform.h"
#include "socket/call_guard.h"
#include "socket/close_drain.h"
#include "socket/error_report.h"
#include "socket/registry.h"
#include "socket/secure_socket.h"
#include "socket/socket_ops.h"
#include "socket/transport.h"

namespace {

constexpr int32_t BAD_BUFFER_ERROR = WSA_E_FAULT;

int32_t notASocket() {
    ReportError(SOCKET_NONE, WSA_E_NOTSOCK, REPORT_LAST_ERROR);
    return -1;
}

// A negative length or a missing buffer for a positive one would reach past
// the caller's memory: refused before the toolkit sees it.
bool unusableBuffer(const void *buffer, int32_t length) {
    return length < 0 || (buffer == nullptr && length > 0);
}

int32_t refuse(SocketHandle handle, int32_t code) {
    ReportError(handle, code, REPORT_BOTH);
    return -1;
}

int32_t waitingCount(const SecureSocket *record) {
    if (record->recvBuffer == nullptr) return 0;
    return (int32_t)(record->recvWrite - record->recvRead);
}

bool readSucceeded(int32_t status) {
    return status == TK_OK || status == TK_READ_ACCEPTED || status == TK_CLOSE_ALERT;
}

// The end of the stream is 0, as for a plain socket.  The thread's last
// error tells a host that asks how it ended: 0 after the peer's close alert,
// 10054 when the connection ended without one, so what arrived may have been
// cut short (a truncation attack looks exactly like that).
int32_t endOfStream(bool closeAlert) {
    ReportError(SOCKET_NONE, closeAlert ? 0 : WSA_E_CONNRESET, REPORT_LAST_ERROR);
    return 0;
}

// The result of a receive whose Read failed with nothing to deliver.
int32_t failedRead(SecureSocket *record, int32_t status) {
    if (record->peerClosed) return endOfStream(false);
    if (status == TK_TRANSPORT_FAILED) return -1;  // the lower interface's error stands
    return refuse(record->handle, ERR_TOOLKIT_BASE + status);
}

// The close alert, and after it the drain of what the peer still sends;
// the alert's status.  A drain that met a reset leaves its lower error in
// *brokenError (else 0).
int32_t endSession(SecureSocket *record, int32_t *brokenError) {
    *brokenError = 0;
    if (!record->established || record->peerClosed) return TK_OK;
    int32_t status = state.toolkitTable->close(record->session, netWrite, record);
    if (status == TK_OK && !record->closeAlertReceived && !closedDuringCall(record))
        *brokenError = drainPeer(record);
    return status;
}

int32_t sendPlaintext(SecureSocket *record, const char *data, int32_t length) {
    if (unusableBuffer(data, length)) return refuse(record->handle, BAD_BUFFER_ERROR);
    record->sendData = (const uint8_t *)data;
    record->sendRemaining = (uint32_t)length;
    int32_t status = state.toolkitTable->write(record->session, plainSource, netWrite, record);
    if (status == TK_OK) return length - (int32_t)record->sendRemaining;
    if (status == TK_TRANSPORT_FAILED) return -1;  // the lower interface's error stands
    return refuse(record->handle, ERR_TOOLKIT_BASE + status);
}

// The Read of a receive that found nothing waiting.  Its plaintext fills
// the host's buffer first, as far as each piece fits whole, and the rest
// waits in the receive buffer, so the host gets what it would get through
// the receive buffer, with one copy fewer.  The bytes the host's buffer got.
uint32_t readIntoHostBuffer(SecureSocket *record, char *buffer, int32_t length, int32_t *status) {
    record->hostBuffer = (uint8_t *)buffer;
    record->hostRoom = (uint32_t)length;
    record->hostFilled = 0;
    *status = state.toolkitTable->read(record->session, netRead, plainSink, record);
    uint32_t filled = record->hostFilled;
    record->hostBuffer = nullptr;
    record->hostFilled = 0;
    return filled;
}

int32_t receivePlaintext(SecureSocket *record, char *buffer, int32_t length) {
    if (unusableBuffer(buffer, length)) return refuse(record->handle, BAD_BUFFER_ERROR);

    // The toolkit is asked only when nothing is waiting, at most once per call.
    int32_t status = TK_OK;
    int32_t direct = 0;
    if (waitingCount(record) == 0) {
        if (record->closeAlertReceived) {
            status = TK_CLOSE_ALERT;
        } else {
            direct = (int32_t)readIntoHostBuffer(record, buffer, length, &status);
            // Bytes the failing Read delivered go to the host first; the next
            // call finds nothing waiting and meets the failure again.
            if (direct == 0 && !readSucceeded(status) && waitingCount(record) <= 0)
                return failedRead(record, status);
        }
    }
    int32_t waiting = waitingCount(record);
    if (direct == 0 && waiting <= 0) {
        if (status == TK_CLOSE_ALERT) return endOfStream(true);
        return refuse(record->handle, WSA_E_WOULDBLOCK);
    }
    int32_t room = length - direct;
    int32_t n = waiting <= 0 ? 0 : waiting < room ? waiting : room;
    if (n != 0)
        platform.moveMemory(buffer + direct, record->recvBuffer + record->recvRead, (uint32_t)n);
    record->recvRead += (uint32_t)n;
    if (status == TK_CLOSE_ALERT) record->closeAlertReceived = 1;
    return direct + n;
}

}  // namespace

// Send and receive run the toolkit, whose waits call the host back: a close
// from there ends them with -1 and 10004, a send or receive from there on
// the same socket is refused with 10036 (call_guard.h).
int32_t BV_CALL secureSend(SocketHandle handle, const char *data, int32_t length, int32_t) {
    SecureSocket *record = findSecureSocket(handle);
    if (record == nullptr) return notASocket();
    if (!enterOnlyCall(record)) return -1;
    return finishCall(record, sendPlaintext(record, data, length));
}

int32_t BV_CALL secureRecv(SocketHandle handle, char *buffer, int32_t length, int32_t) {
    SecureSocket *record = findSecureSocket(handle);
    if (record == nullptr) return notASocket();
    if (!enterOnlyCall(record)) return -1;
    return finishCall(record, receivePlaintext(record, buffer, length));
}

int32_t BV_CALL secureClose(SocketHandle handle) {
    SecureSocket *record = findSecureSocket(handle);
    if (record == nullptr) return notASocket();
    // From inside a wait of a call on this socket: that call ends and releases it.
    if (callInProgress(record)) return closeDuringCall(record, handle);
    enterCall(record);
    int32_t brokenError;
    int32_t status = endSession(record, &brokenError);
    // Closed again from inside the alert or the drain: the inner close did
    // the lower close and took the record out; this one ends with 10004.
    if (leaveCall(record)) return -1;
    int32_t result = record->lower.close(record->handle);
    record->handle = SOCKET_NONE;
    // The node's destructor releases the record without a second lower close.
    registryRemove(state.registry, handle);
    if (status != TK_OK) {
        ReportError(SOCKET_NONE, ERR_TOOLKIT_BASE + status, REPORT_LAST_ERROR);
        return -1;
    }
    // The alert went out but the peer reset the connection: what it had not
    // read is lost, so the close must not report success.
    if (brokenError != 0) {
        ReportError(SOCKET_NONE, brokenError, REPORT_LAST_ERROR);
        return -1;
    }
    return result;
}
