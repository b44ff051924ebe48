// The toolkit's one export: brenvale's table, filled by field name from the
// slot list; the reserved slots stay null.
#include "records.h"
#include "toolkit_table.h"

// Constant: made at compile time, so it is whole before any code runs.
static constexpr ToolkitFunctionTable SLOTS = [] {
    ToolkitFunctionTable slots{};
#define VARNEX_NAMED_SLOT(field, Name) slots.field = schannel##Name;
    BV_TOOLKIT_SLOTS(VARNEX_NAMED_SLOT_ROW)
#undef VARNEX_NAMED_SLOT
    return slots;
}();

extern "C" __declspec(dllexport) int32_t BV_CALL
initialiseBufferedVARNEXFunctionTable(ToolkitFunctionTable *table, uint32_t size) {
    return handOverTable(&SLOTS, table, size);
}
