// What a session negotiated: the cipher's strength, and the bytes each
// record adds to its plaintext (the stream sizes' header and trailer until
// a record has gone out, then what a record really added on the wire).
#include "records.h"

int32_t BV_CALL schannelGetSessionStrength(ToolkitSession handle) {
    SchannelSession *session = sessionOf(handle);
    if (session == nullptr || !session->handshakeDone) return 0;
    return session->strength;
}

int32_t BV_CALL schannelGetSessionPacketOverhead(ToolkitSession handle) {
    SchannelSession *session = sessionOf(handle);
    if (session == nullptr || !session->handshakeDone) return 0;
    return session->overhead;
}
