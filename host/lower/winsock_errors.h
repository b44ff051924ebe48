// The one place where POSIX error numbers become the Winsock numbers that the
// library and its hosts read from the thread's last error.  On Windows the
// numbers are native: only the resolver's result and reportWinsock are
// defined there (win32/winsock_errors.cpp).
#pragma once

#include <stdint.h>

// Winsock's number for a POSIX errno value (POSIX only).
int32_t winsockFromErrno(int error);

// Winsock's number for a getaddrinfo/getnameinfo result (EAI_*).
int32_t winsockFromResolverError(int error, int savedErrno);

// Stores the Winsock number for errno in the thread's last error (POSIX only).
void reportErrno(int error);

// Stores a Winsock number in the thread's last error.
void reportWinsock(int32_t code);

#define WSA_E_INTR 10004
#define WSA_E_FAULT 10014
#define WSA_E_INVAL 10022
#define WSA_E_PROTONOSUPPORT 10043
#define WSA_E_AFNOSUPPORT 10047
#define WSA_E_NETDOWN 10050
#define WSA_E_CONNRESET 10054
#define WSA_HOST_NOT_FOUND 11001
#define WSA_TRY_AGAIN 11002
#define WSA_NO_RECOVERY 11003
#define WSA_NO_DATA 11004
