/*
 * Maps resolver results to Winsock numbers for the caller to report, and stores errno or Winsock
 * codes as the thread's last error.
 */
#include "winsock_errors.h"

#include <netdb.h>

#include "brenvale_posix.h"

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
        // The cause is in errno here, so only this case reads savedErrno.
        case EAI_SYSTEM: return posixWinsockFromErrno(savedErrno);
        // Zero lands here too, so even success yields an error number.
        default: return WSA_NO_RECOVERY;
    }
}

void reportErrno(int error) { posixSetLastError(posixWinsockFromErrno(error)); }

void reportWinsock(int32_t code) { posixSetLastError(code); }
