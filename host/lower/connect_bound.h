// The bound of the lower connect, one setting for every platform's bounded
// connect (hostSetConnectTimeout).
#pragma once

#include <stdint.h>

uint32_t connectBoundMilliseconds();
