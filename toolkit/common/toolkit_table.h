// What both toolkits' table function does once its slots are filled.
#pragma once

#include <stdint.h>

#include "varnex.h"

// Copies the toolkit's slots into the library's table.  A table smaller than
// ours would be written past its end: VARNEX_REFUSED_ARGUMENT, and nothing is
// written.  0 otherwise.
int32_t handOverTable(const ToolkitFunctionTable *slots, ToolkitFunctionTable *table, uint32_t size);
