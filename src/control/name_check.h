#pragma once

#include "brenvale_toolkit.h"

// 0 when the two names match (ASCII letters folded, blanks around ignored), else 59.
int32_t BV_CALL nameCompare(const char *first, const char *second);
