// The toolkit's one export: fills brenvale's table by field name.
#include <string.h>

#include "records.h"

extern "C" __declspec(dllexport) int32_t BV_CALL
initialiseBufferedVARNEXFunctionTable(ToolkitFunctionTable *table, uint32_t size) {
    // A table smaller than ours would be written past its end.
    if (table == nullptr || size < sizeof(ToolkitFunctionTable)) return VARNEX_REFUSED_ARGUMENT;
    memset(table, 0, sizeof(ToolkitFunctionTable));
    table->init = schannelInit;
    table->sessionCreate = schannelSessionCreate;
    table->sessionFree = schannelSessionFree;
    table->handshake = schannelHandshake;
    table->handshakeToDestination = schannelHandshakeToDestination;
    table->write = schannelWrite;
    table->read = schannelRead;
    table->close = schannelClose;
    table->sessionAttach = schannelSessionAttach;
    table->setPeerAddress = schannelSetPeerAddress;
    table->seedStatus = schannelSeedStatus;
    table->seed = schannelSeed;
    table->contextCreate = schannelContextCreate;
    table->contextFree = schannelContextFree;
    table->setCipherSuites = schannelSetCipherSuites;
    table->setCAs = schannelSetCAs;
    table->setNameCheck = schannelSetNameCheck;
    table->startOption = schannelStartOption;
    table->setPromptCallback = schannelSetPromptCallback;
    table->setLookupCallback = schannelSetLookupCallback;
    table->getStrengthRange = schannelGetStrengthRange;
    table->getSessionStrength = schannelGetSessionStrength;
    table->getSessionPacketOverhead = schannelGetSessionPacketOverhead;
    table->setProtocolVersion = schannelSetProtocolVersion;
    return TK_OK;
}
