#include "winsock_errors.h"

#include <errno.h>
#include <netdb.h>

#include "brenvale_posix.h"

namespace {

struct ErrnoMapping {
    int error;
    int32_t winsock;
};

// Winsock numbers follow the BSD names one to one (WSAE<name> = 10000 + the
// BSD value), so each errno maps to the Winsock number of its own name.
constexpr ErrnoMapping ERRNO_TO_WINSOCK[] = {
    {EINTR, WSA_E_INTR},
    {EBADF, WSA_E_NOTSOCK},  // a closed handle is "not a socket" to a Winsock caller
    {EACCES, 10013},
    {EFAULT, WSA_E_FAULT},
    {EINVAL, WSA_E_INVAL},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EWOULDBLOCK, WSA_E_WOULDBLOCK},
    {EAGAIN, WSA_E_WOULDBLOCK},
    {EINPROGRESS, WSA_E_WOULDBLOCK},  // Winsock reports a connect in progress as would-block
    {EALREADY, 10037},
    {ENOTSOCK, WSA_E_NOTSOCK},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, WSA_E_PROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSA_E_SOCKTNOSUPPORT},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, WSA_E_AFNOSUPPORT},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, WSA_E_NETDOWN},
    {ENETUNREACH, WSA_E_NETUNREACH},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, WSA_E_CONNRESET},
    {ENOBUFS, WSA_E_NOBUFS},
    {ENOMEM, WSA_E_NOBUFS},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {EPIPE, 10058},  // WSAESHUTDOWN: the stream can no longer be written
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, WSA_E_TIMEDOUT},
    {ECONNREFUSED, WSA_E_CONNREFUSED},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
};

}  // namespace

int32_t winsockFromErrno(int error) {
    for (const ErrnoMapping &mapping : ERRNO_TO_WINSOCK)
        if (mapping.error == error) return mapping.winsock;
    // Anything else is a failure of the network layer.  It must never come out
    // as a number a caller retries on (10035 would make it wait for ever).
    return WSA_E_NETDOWN;
}

int32_t winsockFromResolverError(int error, int savedErrno) {
    switch (error) {
        case EAI_NONAME: return WSA_HOST_NOT_FOUND;
        case EAI_AGAIN: return WSA_TRY_AGAIN;
        case EAI_FAIL: return WSA_NO_RECOVERY;
#ifdef EAI_NODATA
        case EAI_NODATA: return WSA_NO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY: return WSA_NO_DATA;
#endif
        case EAI_MEMORY: return WSA_E_NOBUFS;
        case EAI_SYSTEM: return winsockFromErrno(savedErrno);
        default: return WSA_NO_RECOVERY;
    }
}

void reportErrno(int error) { posixSetLastError(winsockFromErrno(error)); }

void reportWinsock(int32_t code) { posixSetLastError(code); }
