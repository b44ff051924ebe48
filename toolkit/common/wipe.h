// Wiping memory that held credentials, in a way the compiler keeps: a plain
// memset before free or before a buffer goes out of scope may be dropped.
#pragma once

#include <stddef.h>

inline void wipe(void *memory, size_t length) {
    volatile unsigned char *bytes = (volatile unsigned char *)memory;
    while (length-- > 0) *bytes++ = 0;
}
