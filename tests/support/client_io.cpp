#include "client_io.h"

#include <string.h>

#include <algorithm>

int32_t BV_CALL testPlainSource(uint8_t *destination, uint32_t length, uint32_t *count,
                                SecureSocket *record) {
    ClientIo *client = (ClientIo *)record;
    size_t n = std::min<size_t>(length, client->sent.size() - client->sendPosition);
    memcpy(destination, client->sent.data() + client->sendPosition, n);
    client->sendPosition += n;
    *count = (uint32_t)n;
    return TK_OK;
}

int32_t BV_CALL testPlainSink(const uint8_t *data, uint32_t length, SecureSocket *record) {
    ClientIo *client = (ClientIo *)record;
    if (client->sinkFailures > 0) {
        client->sinkFailures--;
        return TK_OUT_OF_MEMORY;
    }
    client->received.append((const char *)data, length);
    return TK_OK;
}
