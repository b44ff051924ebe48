// POSIX has no window messages: the pump never finds one.
#include "brenvale_posix.h"

int32_t posixPeekMessage(PlatformMessage *) { return 0; }

int32_t posixTranslateMessage(const PlatformMessage *) { return 0; }

intptr_t posixDispatchMessage(const PlatformMessage *) { return 0; }
