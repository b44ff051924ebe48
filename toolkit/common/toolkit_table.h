// A toolkit's slot functions and its table, both made from the slot list.
// The toolkit names its functions first: VARNEX_SLOT_FUNCTION(Name) gives
// the function of slot Name (varnex##Name, schannel##Name), for every slot
// that is not reserved.
#pragma once

#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "varnex.h"

#ifndef VARNEX_SLOT_FUNCTION
#error "define VARNEX_SLOT_FUNCTION(Name) before including toolkit_table.h"
#endif

// Each declared with its slot's own type, so a definition that strays from
// the slot's prototype or calling convention does not compile.
#define VARNEX_NAMED_SLOT(field, Name) \
    std::remove_pointer_t<Tk##Name##Fn> VARNEX_SLOT_FUNCTION(Name);
BV_TOOLKIT_SLOTS(VARNEX_NAMED_SLOT_ROW)
#undef VARNEX_NAMED_SLOT

// The filled table, by field name; the reserved slots stay null.  Made at
// compile time, so it is whole before any code runs.
constexpr ToolkitFunctionTable toolkitSlots() {
    ToolkitFunctionTable slots{};
#define VARNEX_NAMED_SLOT(field, Name) slots.field = VARNEX_SLOT_FUNCTION(Name);
    BV_TOOLKIT_SLOTS(VARNEX_NAMED_SLOT_ROW)
#undef VARNEX_NAMED_SLOT
    return slots;
}

// Copies the toolkit's slots into the library's table.  A table smaller than
// ours would be written past its end: VARNEX_REFUSED_ARGUMENT, and nothing is
// written.  0 otherwise.
inline int32_t handOverTable(const ToolkitFunctionTable *slots, ToolkitFunctionTable *table,
                             uint32_t size) {
    if (table == nullptr || size < sizeof(ToolkitFunctionTable)) return VARNEX_REFUSED_ARGUMENT;
    memcpy(table, slots, sizeof(ToolkitFunctionTable));
    return TK_OK;
}
