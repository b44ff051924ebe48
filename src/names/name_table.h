// Names the host resolves through the upper interface are recorded, not looked
// up: each stands for a pseudo address 0.0.0.n, n from 1 to 127.
#pragma once

#include <stdint.h>

#include "brenvale.h"

HostEntry *BV_CALL deferredHostByName(const char *name);
char *BV_CALL deferredNameOfAddress(const uint8_t *address);
// The name behind a pseudo address, or null for any other address.
const char *pseudoAddressName(const uint8_t *address);
int32_t findName(const char *name);
