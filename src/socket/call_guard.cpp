#include "socket/call_guard.h"

#include "control/library_state.h"
#include "socket/error_report.h"
#include "socket/registry.h"

void enterCall(SecureSocket *record) { record->callsInProgress += 1; }

bool enterOnlyCall(SecureSocket *record) {
    if (callInProgress(record)) {
        ReportError(SOCKET_NONE, WSA_E_INPROGRESS, REPORT_LAST_ERROR);
        return false;
    }
    enterCall(record);
    return true;
}

bool leaveCall(SecureSocket *record) {
    record->callsInProgress -= 1;
    if (!closedDuringCall(record)) return false;
    // The lower socket is closed already (handle -1): no second close.
    if (record->callsInProgress == 0) secureSocketDestroy(record);
    // The handle is gone, so only the thread can be told.
    ReportError(SOCKET_NONE, WSA_E_INTR, REPORT_LAST_ERROR);
    return true;
}

int32_t finishCall(SecureSocket *record, int32_t result) { return leaveCall(record) ? -1 : result; }

int32_t closeDuringCall(SecureSocket *record, SocketHandle key) {
    int32_t result = record->lower.close(record->handle);
    record->handle = SOCKET_NONE;
    record->closedDuringCall = 1;
    registryDetach(state.registry, key);
    return result;
}
