// Socket-level entries: non-blocking switch, local host name, byte order.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include "brenvale_posix.h"

// These calls return 0 on success, or -1 after setting a Winsock code as the last error. The
// non-blocking switch reads the descriptor's flags before writing them, so a handle that is not
// open fails at the read.
int32_t posixIoctlSocket(SocketHandle handle, uint32_t command, uint32_t *argument) {
    if (command != IOCTL_NONBLOCKING || argument == nullptr) {
        posixSetLastError(WSA_E_INVAL);  // only FIONBIO is offered
        return -1;
    }
    int flags = handle < 0 ? -1 : fcntl(handle, F_GETFL);
    if (flags < 0) {
        posixSetLastError(WSA_E_NOTSOCK);
        return -1;
    }
    // Only O_NONBLOCK changes; F_SETFL replaces the whole set of status flags, so the others must
    // be carried over.
    flags = *argument != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(handle, F_SETFL, flags) != 0) {
        posixSetLastError(WSA_E_NOTSOCK);
        return -1;
    }
    return 0;
}

int32_t posixGetHostName(char *name, int32_t length) {
    if (name == nullptr || length <= 0 || gethostname(name, (size_t)length) != 0) {
        posixSetLastError(WSA_E_FAULT);  // the buffer is too small
        return -1;
    }
    // POSIX leaves open whether a cut name is terminated, so the last byte is forced to zero.
    name[length - 1] = 0;
    return 0;
}

uint16_t posixHtons(uint16_t value) { return htons(value); }
uint32_t posixHtonl(uint32_t value) { return htonl(value); }
uint16_t posixNtohs(uint16_t value) { return ntohs(value); }
uint32_t posixNtohl(uint32_t value) { return ntohl(value); }
