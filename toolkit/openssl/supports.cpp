// The toolkit's word on what it does beyond the common table: a host asks
// this instead of probing the slots.
#include "records.h"

extern "C" __attribute__((visibility("default"))) uint32_t BV_CALL varnexSupports(void) {
    return VARNEX_SUPPORTS_READ_RETURNS;
}
