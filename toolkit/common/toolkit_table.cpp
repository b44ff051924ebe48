/*
 * Copies a toolkit's slots into the caller's table, checking pointer and size first so a refusal
 * writes nothing.
 */
#include "toolkit_table.h"

#include <string.h>

int32_t handOverTable(const ToolkitFunctionTable *slots, ToolkitFunctionTable *table, uint32_t size) {
    if (table == nullptr || size < sizeof(ToolkitFunctionTable)) return VARNEX_REFUSED_ARGUMENT;
    memcpy(table, slots, sizeof(ToolkitFunctionTable));
    return TK_OK;
}
