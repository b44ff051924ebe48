// The network callbacks over a blocking Winsock socket: a read waits for
// bytes, and a closed connection or the socket's receive time-out ends it.
#include <winsock2.h>

#include "client_io.h"

int32_t BV_CALL testNetRead(uint8_t *buffer, uint32_t length, uint32_t *received,
                            SecureSocket *record) {
    ClientIo *client = (ClientIo *)record;
    client->netReads++;
    int got = recv((SOCKET)client->fd, (char *)buffer, (int)length, 0);
    if (got <= 0) return TK_TRANSPORT_FAILED;
    *received = (uint32_t)got;
    return TK_OK;
}

int32_t BV_CALL testNetWrite(const uint8_t *data, uint32_t length, SecureSocket *record) {
    ClientIo *client = (ClientIo *)record;
    uint32_t sent = 0;
    while (sent < length) {
        int put = send((SOCKET)client->fd, (const char *)data + sent, (int)(length - sent), 0);
        if (put <= 0) return TK_TRANSPORT_FAILED;
        sent += (uint32_t)put;
    }
    client->bytesWritten += length;
    if (client->writes != nullptr) client->writes->emplace_back((const char *)data, length);
    return TK_OK;
}
