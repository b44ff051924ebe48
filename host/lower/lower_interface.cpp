// The plain-sockets lower interface, as one constant table.
#include "brenvale_host.h"
#include "host_entries.h"
#include "stream_sockets.h"

namespace {

// Filled by name; slot 2 is never called by the library.  Slots 4 and 6, the
// second send and receive entries, are the same routines as 3 and 5.
const SocketInterface PLAIN_SOCKETS = {
    .socket = lowerSocket,
    .connect = lowerConnect,
    .reserved = nullptr,
    .send = lowerSend,
    .sendAgain = lowerSend,
    .recv = lowerRecv,
    .recvAgain = lowerRecv,
    .close = lowerClose,
    .hostByName = lowerHostByName,
    .nameOfAddress = lowerNameOfAddress,
    .afterConnect = lowerAfterConnect,
};

static_assert(sizeof(SocketInterface) == SOCKET_INTERFACE_SLOTS * sizeof(void *),
              "the lower interface has exactly 11 slots");

}  // namespace

const SocketInterface *hostLowerInterface(void) { return &PLAIN_SOCKETS; }
