// The network callbacks over a POSIX socket: a read that would block waits a
// millisecond and answers with nothing, so the toolkit's own loop asks again,
// until waitLimit such waits prove the peer silent.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client_io.h"

int32_t BV_CALL testNetRead(uint8_t *buffer, uint32_t length, uint32_t *received,
                            SecureSocket *record) {
    ClientIo *client = (ClientIo *)record;
    client->netReads++;
    ssize_t got = recv(client->fd, buffer, length, MSG_DONTWAIT);
    if (got > 0) {
        *received = (uint32_t)got;
        return TK_OK;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        *received = 0;
        if (++client->waits > client->waitLimit) return TK_TRANSPORT_FAILED;
        usleep(1000);
        return TK_OK;
    }
    return TK_TRANSPORT_FAILED;
}

int32_t BV_CALL testNetWrite(const uint8_t *data, uint32_t length, SecureSocket *record) {
    ClientIo *client = (ClientIo *)record;
    uint32_t sent = 0;
    while (sent < length) {
        ssize_t put = send(client->fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
            sent += (uint32_t)put;
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd wait{client->fd, POLLOUT, 0};
            poll(&wait, 1, 10);
        } else {
            return TK_TRANSPORT_FAILED;
        }
    }
    client->bytesWritten += length;
    if (client->writes != nullptr) client->writes->emplace_back((const char *)data, length);
    return TK_OK;
}
