#include "would_block.h"

namespace {

struct PendingWait {
    SocketHandle handle;
    WaitDirection direction;
};

// Thread-local: the library and its idle callback run on the host's thread,
// and two threads with a connection each must not wait on each other's socket.
thread_local PendingWait pending = {SOCKET_NONE, WAIT_READABLE};

}  // namespace

void rememberWouldBlock(SocketHandle handle, WaitDirection direction) {
    pending = PendingWait{handle, direction};
}

void forgetWouldBlock(SocketHandle handle) {
    if (pending.handle == handle) pending.handle = SOCKET_NONE;
}

bool lastWouldBlock(SocketHandle *handle, WaitDirection *direction) {
    if (pending.handle == SOCKET_NONE) return false;
    *handle = pending.handle;
    *direction = pending.direction;
    return true;
}
