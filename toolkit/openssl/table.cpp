// The toolkit's one export: brenvale's table, filled by field name from the
// slot list (toolkit_table.h).
#include "records.h"

static constexpr ToolkitFunctionTable SLOTS = toolkitSlots();

extern "C" __attribute__((visibility("default"))) int32_t BV_CALL
initialiseBufferedVARNEXFunctionTable(ToolkitFunctionTable *table, uint32_t size) {
    return handOverTable(&SLOTS, table, size);
}
