// The toolkit's one export: fills brenvale's table by field name.
#include <string.h>

#include "records.h"

extern "C" __attribute__((visibility("default"))) int32_t BV_CALL
initialiseBufferedVARNEXFunctionTable(ToolkitFunctionTable *table, uint32_t size) {
    // A table smaller than ours would be written past its end.
    if (table == nullptr || size < sizeof(ToolkitFunctionTable)) return VARNEX_REFUSED_ARGUMENT;
    memset(table, 0, sizeof(ToolkitFunctionTable));
#define VARNEX_NAMED_SLOT(field, Name) table->field = varnex##Name;
    BV_TOOLKIT_SLOTS(VARNEX_NAMED_SLOT_ROW)
#undef VARNEX_NAMED_SLOT
    return TK_OK;
}
