// The toolkit context: the choices sessions attached to it start from (suite
// group, protocol versions, trusted roots) and its name check.
#include <stdlib.h>
#include <string.h>

#include "records.h"

// Gathers a session's starting choices in one zero-filled heap object whose address serves as the
// handle. Each setter turns the handle back with contextOf and stores nothing when that gives
// null. A fresh context has the COM suites, version 1, no trusted roots and no name check.
ToolkitContext BV_CALL schannelContextCreate(void) {
    SchannelContext *context = (SchannelContext *)calloc(1, sizeof(SchannelContext));
    if (context == nullptr) return 0;
    context->suites = SUITES_COM;
    context->protocolVersion = 1;
    return (ToolkitContext)context;
}

void BV_CALL schannelContextFree(ToolkitContext handle) {
    SchannelContext *context = contextOf(handle);
    if (context == nullptr) return;
    // Sessions hold references of their own to the roots.
    if (context->trustedRoots != nullptr) CertCloseStore(context->trustedRoots, 0);
    free(context);
}

int32_t BV_CALL schannelSetNameCheck(ToolkitContext handle, NameCompareFn compare,
                                     const char *expectedName) {
    SchannelContext *context = contextOf(handle);
    if (context == nullptr) return VARNEX_REFUSED_ARGUMENT;
    context->nameCompare = compare;
    // Only the pointer is kept, and the handshake reads the text through it, so the caller's
    // string has to live until then. A null compare leaves the name check off.
    context->expectedName = expectedName;
    return TK_OK;
}

int32_t BV_CALL schannelSetCipherSuites(ToolkitContext handle, const char *group) {
    SchannelContext *context = contextOf(handle);
    if (context == nullptr || group == nullptr) return VARNEX_REFUSED_ARGUMENT;
    if (strcmp(group, "COM") == 0) context->suites = SUITES_COM;
    else if (strcmp(group, "GOV") == 0) context->suites = SUITES_GOV;
    else if (strcmp(group, "ALL") == 0) context->suites = SUITES_ALL;
    else return VARNEX_REFUSED_ARGUMENT;
    return TK_OK;
}

int32_t BV_CALL schannelSetProtocolVersion(ToolkitContext handle, int32_t version, int32_t) {
    SchannelContext *context = contextOf(handle);
    // Version 2 is refused like any other unlisted number, and the unnamed third parameter has no
    // effect.
    if (context == nullptr || (version != 0 && version != 1 && version != 3))
        return VARNEX_REFUSED_ARGUMENT;
    context->protocolVersion = version;
    return TK_OK;
}
