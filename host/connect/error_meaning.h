// Short meanings in words of the codes a connection can fail with.
#pragma once

#include <stdint.h>

// A phrase for code (library code, toolkit status + 1000000 or Winsock
// number); never null.
const char *errorMeaning(int32_t code);
