// The one place where POSIX error numbers become Winsock numbers, for the
// stand-in's own calls and for a host's lower interface alike.
//
// Winsock numbers follow the BSD names (WSAE<name> = 10000 + the BSD value),
// but Linux numbers its errno values differently, so each errno is mapped by
// name: 10000 + errno would turn EDEADLK (35) into 10035, "would block", and
// ENOTCONN (107) into 10107.
#include <errno.h>

#include "brenvale_posix.h"

namespace {

struct ErrnoMapping {
    int error;
    int32_t winsock;
};

constexpr ErrnoMapping ERRNO_TO_WINSOCK[] = {
    {0, 0},
    {EINTR, WSA_E_INTR},
    {EBADF, WSA_E_NOTSOCK},  // a closed handle is "not a socket" to a Winsock caller
    {EACCES, WSA_E_ACCES},
    {EFAULT, WSA_E_FAULT},
    {EINVAL, WSA_E_INVAL},
    {EMFILE, WSA_E_MFILE},
    {ENFILE, WSA_E_MFILE},
    {EWOULDBLOCK, WSA_E_WOULDBLOCK},
    {EAGAIN, WSA_E_WOULDBLOCK},
    {EINPROGRESS, WSA_E_WOULDBLOCK},  // Winsock reports a connect in progress as would-block
    {EALREADY, WSA_E_ALREADY},
    {ENOTSOCK, WSA_E_NOTSOCK},
    {EDESTADDRREQ, WSA_E_DESTADDRREQ},
    {EMSGSIZE, WSA_E_MSGSIZE},
    {EPROTOTYPE, WSA_E_PROTOTYPE},
    {ENOPROTOOPT, WSA_E_NOPROTOOPT},
    {EPROTONOSUPPORT, WSA_E_PROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSA_E_SOCKTNOSUPPORT},
    {EOPNOTSUPP, WSA_E_OPNOTSUPP},
    {EPFNOSUPPORT, WSA_E_PFNOSUPPORT},
    {EAFNOSUPPORT, WSA_E_AFNOSUPPORT},
    {EADDRINUSE, WSA_E_ADDRINUSE},
    {EADDRNOTAVAIL, WSA_E_ADDRNOTAVAIL},
    {ENETDOWN, WSA_E_NETDOWN},
    {ENETUNREACH, WSA_E_NETUNREACH},
    {ENETRESET, WSA_E_NETRESET},
    {ECONNABORTED, WSA_E_CONNABORTED},
    {ECONNRESET, WSA_E_CONNRESET},
    {ENOBUFS, WSA_E_NOBUFS},
    {ENOMEM, WSA_E_NOBUFS},
    {EISCONN, WSA_E_ISCONN},
    {ENOTCONN, WSA_E_NOTCONN},
    {EPIPE, WSA_E_SHUTDOWN},  // the stream can no longer be written
    {ESHUTDOWN, WSA_E_SHUTDOWN},
    {ETOOMANYREFS, WSA_E_TOOMANYREFS},
    {ETIMEDOUT, WSA_E_TIMEDOUT},
    {ECONNREFUSED, WSA_E_CONNREFUSED},
    {ELOOP, WSA_E_LOOP},
    {ENAMETOOLONG, WSA_E_NAMETOOLONG},
    {EHOSTDOWN, WSA_E_HOSTDOWN},
    {EHOSTUNREACH, WSA_E_HOSTUNREACH},
};

}  // namespace

int32_t posixWinsockFromErrno(int error) {
    for (const ErrnoMapping &mapping : ERRNO_TO_WINSOCK)
        if (mapping.error == error) return mapping.winsock;
    // Anything else is a failure of the network layer.  It must never come out
    // as a number a caller retries on (10035 would make it wait for ever).
    return WSA_E_NETDOWN;
}
