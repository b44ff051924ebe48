#pragma once

#include "brenvale_toolkit.h"

// The host-address lookup handed to the toolkit: the lower interface's answer
// for the name, when it is a list of 4-byte addresses; else null.
char **BV_CALL addressLookup(const char *name);
