// Winsock numbers are native here: the sockets report them in the thread's
// last error themselves, and the name functions return them.
#include "winsock_errors.h"

#include "brenvale.h"
#include "socket_api.h"

int32_t winsockFromResolverError(int error, int /*savedErrno*/) {
    // getaddrinfo's one result that is no Winsock number (WSA_NOT_ENOUGH_MEMORY)
    // becomes the one the POSIX build gives for it.
    if (error == EAI_MEMORY) return WSA_E_NOBUFS;
    return error != 0 ? error : WSA_NO_RECOVERY;
}

void reportWinsock(int32_t code) { WSASetLastError(code); }
