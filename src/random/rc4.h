// RC4 with its standard key schedule and output generator: the pool's keystream.
#pragma once

#include <stdint.h>

#include "control/library_state.h"

void rc4Key(Rc4State *rc4, const uint8_t *key, uint32_t keyLength);
// XORs the next length keystream bytes into data.
void rc4Apply(Rc4State *rc4, uint8_t *data, uint32_t length);
