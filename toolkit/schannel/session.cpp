// Session records.  A session is created before it knows its context; the
// context's choices are taken when the library attaches it at connect, and
// the platform's credentials and context are made by the handshake.
#include <stdlib.h>

#include "records.h"
#include "wipe.h"

int32_t BV_CALL schannelSessionCreate(ToolkitSession *session) {
    if (session == nullptr) return VARNEX_REFUSED_ARGUMENT;
    SchannelSession *made = (SchannelSession *)calloc(1, sizeof(SchannelSession));
    if (made == nullptr) return TK_OUT_OF_MEMORY;
    made->received = (uint8_t *)malloc(RECORD_BUFFER_BYTES);
    if (made->received == nullptr) {
        free(made);
        return TK_OUT_OF_MEMORY;
    }
    *session = (ToolkitSession)made;
    return TK_OK;
}

// Everything a handshake made, so the session can start afresh.
static void resetSession(SchannelSession *session) {
    releaseEngine(session);
    if (session->haveCredentials && session->ownsCredentials)
        FreeCredentialsHandle(&session->credentials);
    session->haveCredentials = false;
    session->ownsCredentials = false;
    if (session->trustedRoots != nullptr) CertCloseStore(session->trustedRoots, 0);
    session->trustedRoots = nullptr;
    dropPending(session);
    free(session->sendBuffer);
    session->sendBuffer = nullptr;
    session->receivedLength = 0;
    session->handshakeDone = false;
    session->tunnelRefused = false;
    session->failed = false;
    session->peerClosed = false;
    session->strength = 0;
    session->overhead = 0;
}

int32_t BV_CALL schannelSessionFree(ToolkitSession *handle) {
    if (handle == nullptr) return TK_OK;
    SchannelSession *session = sessionOf(*handle);
    if (session != nullptr) {
        resetSession(session);
        wipe(session->received, RECORD_BUFFER_BYTES);
        free(session->received);
        free(session);
    }
    *handle = 0;
    return TK_OK;
}

int32_t BV_CALL schannelSessionAttach(ToolkitSession handle, ToolkitContext contextHandle) {
    SchannelSession *session = sessionOf(handle);
    SchannelContext *context = contextOf(contextHandle);
    if (session == nullptr || context == nullptr) return VARNEX_REFUSED_ARGUMENT;
    // A second attach starts the session afresh.
    resetSession(session);
    session->context = context;
    session->suites = context->suites;
    session->protocolVersion = context->protocolVersion;
    if (context->trustedRoots != nullptr)
        session->trustedRoots = CertDuplicateStore(context->trustedRoots);
    session->attached = true;
    return TK_OK;
}

int32_t BV_CALL schannelSetPeerAddress(ToolkitSession handle, uint32_t address, uint32_t port) {
    SchannelSession *session = sessionOf(handle);
    if (session == nullptr) return VARNEX_REFUSED_ARGUMENT;
    session->peerAddress = address;
    session->peerPort = port;
    return TK_OK;
}
