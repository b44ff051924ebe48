// What the toolkit says it is.  SChannel has no version of its own to name:
// it is the system's, whichever Windows (or Wine) runs it.
#include "records.h"

extern "C" __declspec(dllexport) const char *BV_CALL varnexDescription(void) {
    return "brenvale toolkit over SChannel, the system's SSPI";
}
