// Creation and release of secure socket records, and upper slot 0.
#include "socket/secure_socket.h"

#include "control/library_state.h"
#include "platform/platform.h"
#include "random/random_pool.h"
#include "socket/error_report.h"
#include "socket/registry.h"

namespace {

// Reports a refused socket to the calling thread only: there is no socket yet.
SocketHandle refuseSocket(int32_t code) {
    ReportError(SOCKET_NONE, code, REPORT_LAST_ERROR);
    return SOCKET_NONE;
}

}  // namespace

SecureSocket *secureSocketCreate() {
    SecureSocket *record = (SecureSocket *)platform.allocate(sizeof(SecureSocket));
    if (record == nullptr) return nullptr;
    platform.zeroMemory(record, sizeof(SecureSocket));
    record->handle = SOCKET_NONE;
    record->lower = state.lowerInterface;
    int32_t created = state.toolkitTable->sessionCreate(&record->session);
    // Seeded whatever SessionCreate said, so a toolkit that reports a failure
    // after writing the session still gets its usual call sequence.
    int32_t seeded = seedSession(state.toolkitTable, &record->session);
    if (created != 0 || seeded != 0) {
        secureSocketDestroy(record);
        return nullptr;
    }
    return record;
}

void secureSocketDestroy(SecureSocket *record) {
    if (record == nullptr) return;
    if (record->handle != SOCKET_NONE) record->lower.close(record->handle);
    platform.release(record->recvBuffer);
    // Every record made a SessionCreate call, so every record frees its session.
    state.toolkitTable->sessionFree(&record->session);
    platform.release(record);
}

SecureSocket *findSecureSocket(SocketHandle handle) {
    SecureSocket *record = nullptr;
    if (!registryFind(state.registry, handle, &record)) return nullptr;
    return record;
}

SocketHandle BV_CALL secureSocket(int32_t family, int32_t type, int32_t protocol) {
    if (type != SOCKET_TYPE_STREAM) return refuseSocket(WSA_E_SOCKTNOSUPPORT);
    // Before start-up there is no toolkit to make a session with: refuse the
    // way a sockets layer refuses before its own start-up.
    if (state.toolkitTable == nullptr) return refuseSocket(WSA_NOTINITIALISED);
    if (state.registry == nullptr) state.registry = registryCreate();
    if (state.registry == nullptr) return refuseSocket(WSA_E_NOBUFS);
    SecureSocket *record = secureSocketCreate();
    if (record == nullptr) return refuseSocket(WSA_E_NOBUFS);

    record->family = family;
    record->type = SOCKET_TYPE_STREAM;
    record->protocol = protocol;
    record->handle = record->lower.socket(family, SOCKET_TYPE_STREAM, protocol);
    if (record->handle == SOCKET_NONE) {
        // The lower interface's own error stays as the thread's last error,
        // whatever releasing the session does to it.
        int32_t lowerError = platform.getLastError();
        secureSocketDestroy(record);
        platform.setLastError(lowerError);
        return SOCKET_NONE;
    }
    if (registryAdd(state.registry, record->handle, record, secureSocketDestroy) != 0) {
        // Released before the report, so the lower close cannot overwrite it.
        secureSocketDestroy(record);
        return refuseSocket(WSA_E_NOBUFS);
    }
    return record->handle;
}
