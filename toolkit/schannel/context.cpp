// The toolkit context: the choices sessions attached to it start from (suite
// group, protocol versions, trusted roots) and its name check.
#include <stdlib.h>

#include "records.h"

ToolkitContext BV_CALL schannelContextCreate(void) {
    SchannelContext *context = (SchannelContext *)calloc(1, sizeof(SchannelContext));
    if (context == nullptr) return 0;
    context->suites = VARNEX_SUITES_COM;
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
    int32_t suites = varnexSuiteGroupOf(group);
    if (context == nullptr || suites < 0) return VARNEX_REFUSED_ARGUMENT;
    context->suites = suites;
    return TK_OK;
}

int32_t BV_CALL schannelSetProtocolVersion(ToolkitContext handle, int32_t version, int32_t) {
    SchannelContext *context = contextOf(handle);
    if (context == nullptr || !varnexProtocolValueKnown(version)) return VARNEX_REFUSED_ARGUMENT;
    context->protocolVersion = version;
    return TK_OK;
}
