// The random pool that seeds every toolkit session: a SHA-1 digest chained
// on every draw and, every 500 output bytes, stirred with system entropy and
// used as the key of an RC4 keystream, whose bytes are the output.
#pragma once

#include <stdint.h>

#include "brenvale_toolkit.h"

constexpr uint32_t SEED_BYTES = 16;

// Seeds a new session with 16 bytes from the pool; 0 or the toolkit's status.
// A toolkit without Seed is not seeded and the pool is left alone.
int32_t seedSession(const ToolkitFunctionTable *table, const ToolkitSession *sessionCell);

// Fills length bytes of buffer with pool output; cannot fail.
void randomFill(uint8_t *buffer, uint32_t length);

// One draw: *lengthCell bytes wanted on entry, bytes delivered on return.
void randomDraw(uint8_t *buffer, uint32_t *lengthCell);
