// Pending socket errors.  POSIX cannot set a socket's SO_ERROR, so the
// stand-in keeps the codes stored through setsockopt per handle; getsockopt
// SO_ERROR reads and clears them, falling back to the kernel's value.
#include <sys/socket.h>

#include <mutex>
#include <unordered_map>

#include "brenvale_posix.h"

namespace {

// The set and get calls share one map, guarded by storeLock, from handle to Winsock code. A code
// stays there until a get takes it out or posixForgetSocket drops it. The system reuses descriptor
// numbers, so a closed socket's entry has to be forgotten, or a new socket with the same number
// would report the old code.
std::mutex storeLock;

std::unordered_map<SocketHandle, int32_t> &pendingErrors() {
    static std::unordered_map<SocketHandle, int32_t> store;
    return store;
}

bool isErrorOption(int32_t level, int32_t option) {
    return level == SOCKET_LEVEL && option == SOCKET_OPTION_ERROR;
}

// Asks for SO_TYPE because reading it changes nothing, whereas reading SO_ERROR would clear the
// kernel's pending error.
bool isOpenDescriptor(SocketHandle handle) {
    int type = 0;
    socklen_t length = sizeof type;
    return handle >= 0 && getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

}  // namespace

int32_t posixSetSocketOption(SocketHandle handle, int32_t level, int32_t option, const char *value,
                             int32_t length) {
    if (!isErrorOption(level, option)) {
        posixSetLastError(WSA_E_NOPROTOOPT);  // the library sets no other option
        return -1;
    }
    if (value == nullptr || length < 4) {
        posixSetLastError(WSA_E_FAULT);
        return -1;
    }
    if (!isOpenDescriptor(handle)) {
        posixSetLastError(WSA_E_NOTSOCK);
        return -1;
    }
    // The code is read low byte first: 4C 27 00 00 gives 0x274C, or 10060. The uint8_t casts stop
    // a negative char from spreading its sign into the higher bytes.
    int32_t code = (int32_t)((uint8_t)value[0] | (uint8_t)value[1] << 8 | (uint8_t)value[2] << 16 |
                             (uint32_t)(uint8_t)value[3] << 24);
    std::lock_guard<std::mutex> hold(storeLock);
    pendingErrors()[handle] = code;
    return 0;
}

int32_t posixGetSocketOption(SocketHandle handle, int32_t level, int32_t option, char *value,
                             int32_t *length) {
    if (!isErrorOption(level, option)) {
        posixSetLastError(WSA_E_NOPROTOOPT);
        return -1;
    }
    if (value == nullptr || length == nullptr || *length < 4) {
        posixSetLastError(WSA_E_FAULT);
        return -1;
    }
    int32_t code = 0;
    {
        // Finding and erasing under one lock lets a single reader take each code; the lock is
        // released before the kernel is asked.
        std::lock_guard<std::mutex> hold(storeLock);
        auto found = pendingErrors().find(handle);
        if (found != pendingErrors().end()) {
            code = found->second;
            pendingErrors().erase(found);
        }
    }
    // A stored 0 counts as no stored code, so the kernel's value is used. That value is an errno
    // and needs mapping, while stored codes are returned as they were set.
    if (code == 0) {
        int kernel = 0;
        socklen_t size = sizeof kernel;
        if (handle < 0 || getsockopt(handle, SOL_SOCKET, SO_ERROR, &kernel, &size) != 0) {
            posixSetLastError(WSA_E_NOTSOCK);
            return -1;
        }
        code = posixWinsockFromErrno(kernel);
    }
    for (int k = 0; k < 4; ++k) value[k] = (char)((uint32_t)code >> (8 * k));
    *length = 4;
    return 0;
}

void posixForgetSocket(SocketHandle handle) {
    std::lock_guard<std::mutex> hold(storeLock);
    pendingErrors().erase(handle);
}
