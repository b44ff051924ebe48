// The upper interface table the host fetches: the library's secure socket
// operations in the slots of the host's own sockets layer.
#include "brenvale.h"
#include "names/name_table.h"
#include "socket/secure_socket.h"
#include "socket/socket_ops.h"

namespace {

// The second send and receive entries are routines of their own that behave
// exactly as the first ones.
int32_t BV_CALL secureSendAgain(SocketHandle handle, const char *data, int32_t length,
                                int32_t flags) {
    return secureSend(handle, data, length, flags);
}

int32_t BV_CALL secureRecvAgain(SocketHandle handle, char *buffer, int32_t length, int32_t flags) {
    return secureRecv(handle, buffer, length, flags);
}

}  // namespace

SocketInterface *BV_CALL SSLGetInterface(SocketInterface *table) {
    if (table == nullptr) return nullptr;
    *table = SocketInterface{};  // slots 2 and 10 stay null
    table->socket = secureSocket;
    table->connect = secureConnect;
    table->send = secureSend;
    table->sendAgain = secureSendAgain;
    table->recv = secureRecv;
    table->recvAgain = secureRecvAgain;
    table->close = secureClose;
    table->hostByName = deferredHostByName;
    table->nameOfAddress = deferredNameOfAddress;
    return table;
}
