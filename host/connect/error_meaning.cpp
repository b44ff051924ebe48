/*
 * Passes the code straight to the library's own text lookup.
 */
#include "error_meaning.h"

#include "brenvale_host.h"

const char *errorMeaning(int32_t code) { return brenvaleErrorText(code); }
