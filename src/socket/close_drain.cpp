// A close whose lower socket still holds bytes the peer sent (TLS 1.3 session
// tickets are the usual ones) makes the kernel reset the connection instead
// of closing it, and the reset throws away what the peer has not read yet:
// the tail of the host's data, while every call said success.  The lower
// interface has no shutdown slot, so after its close alert the library reads
// what the peer still sends, up to the peer's own close alert.  That also
// means the peer has read everything before it, whatever the host's lower
// close does.
#include "socket/close_drain.h"

#include "control/library_state.h"
#include "socket/call_guard.h"
#include "socket/error_report.h"
#include "socket/transport.h"

namespace {

int32_t BV_CALL discardPlaintext(const uint8_t *, uint32_t length, SecureSocket *record) {
    uint32_t room = DRAIN_PLAINTEXT_LIMIT - record->drainedBytes;
    record->drainedBytes += length < room ? length : room;
    return TK_OK;
}

bool readSucceeded(int32_t status) { return status == TK_OK || status == TK_READ_ACCEPTED; }

// A lower receive that failed outright (not the end of the stream, not the
// allowance running out on would-blocks): the peer reset the connection,
// and a reset throws away what it had not read yet, so the host's data may
// not all have arrived.
bool brokenByPeer(const SecureSocket *record, int32_t status) {
    return status == TK_TRANSPORT_FAILED && !record->peerClosed && !closedDuringCall(record) &&
           readLastError() != WSA_E_WOULDBLOCK;
}

}  // namespace

int32_t drainPeer(SecureSocket *record) {
    record->draining = 1;
    record->waitCount = 0;
    record->drainedBytes = 0;
    int32_t status;
    for (;;) {
        uint32_t before = record->drainedBytes;
        status = state.toolkitTable->read(record->session, netRead, discardPlaintext, record);
        // The close alert (43), the end of the stream or a failure (4 also
        // when the allowance is used up), or another status: done.
        if (!readSucceeded(status)) break;
        if (closedDuringCall(record) || record->drainedBytes >= DRAIN_PLAINTEXT_LIMIT) break;
        // A Read that came back without reading anything counts as a wait,
        // so a toolkit that never blocks cannot hold the close either.
        if (record->drainedBytes == before && waitOnce(record) != TK_OK) break;
    }
    record->draining = 0;
    return brokenByPeer(record, status) ? readLastError() : 0;
}
