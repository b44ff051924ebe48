// The stored user name and the password in its scrambled text form.
#pragma once

#include <stdint.h>

char *userNameStore();
char *passwordStore();

// Writes 2 * count letters A to P and a terminator; nothing when count is 0.
uint32_t scramblePassword(const uint8_t *password, uint16_t count, char *output);
// Writes count / 2 bytes and a terminator; nothing when count is 0.
uint32_t unscramblePassword(const char *scrambled, uint16_t count, uint8_t *output);
