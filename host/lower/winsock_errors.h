// Reporting Winsock numbers in the thread's last error; errno values are
// mapped by the stand-in's posixWinsockFromErrno, resolver results here.
#pragma once

#include <stdint.h>

#include "brenvale.h"

// Winsock's number for a getaddrinfo/getnameinfo result (EAI_*).
int32_t winsockFromResolverError(int error, int savedErrno);

// Stores the Winsock number for errno in the thread's last error.
void reportErrno(int error);

// Stores a Winsock number in the thread's last error.
void reportWinsock(int32_t code);
