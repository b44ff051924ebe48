// The toolkit's one export: fills brenvale's table by field name.
#include <string.h>

#include "records.h"

extern "C" __attribute__((visibility("default"))) int32_t BV_CALL
initialiseBufferedVARNEXFunctionTable(ToolkitFunctionTable *table, uint32_t size) {
    // A table smaller than ours would be written past its end.
    if (table == nullptr || size < sizeof(ToolkitFunctionTable)) return VARNEX_REFUSED_ARGUMENT;
    memset(table, 0, sizeof(ToolkitFunctionTable));
    table->init = varnexInit;
    table->sessionCreate = varnexSessionCreate;
    table->sessionFree = varnexSessionFree;
    table->handshake = varnexHandshake;
    table->handshakeToDestination = varnexHandshakeToDestination;
    table->write = varnexWrite;
    table->read = varnexRead;
    table->close = varnexClose;
    table->sessionAttach = varnexSessionAttach;
    table->setPeerAddress = varnexSetPeerAddress;
    table->seedStatus = varnexSeedStatus;
    table->seed = varnexSeed;
    table->contextCreate = varnexContextCreate;
    table->contextFree = varnexContextFree;
    table->setCipherSuites = varnexSetCipherSuites;
    table->setCAs = varnexSetCAs;
    table->setNameCheck = varnexSetNameCheck;
    table->startOption = varnexStartOption;
    table->setPromptCallback = varnexSetPromptCallback;
    table->setLookupCallback = varnexSetLookupCallback;
    table->getStrengthRange = varnexGetStrengthRange;
    table->getSessionStrength = varnexGetSessionStrength;
    table->getSessionPacketOverhead = varnexGetSessionPacketOverhead;
    table->setProtocolVersion = varnexSetProtocolVersion;
    return TK_OK;
}
