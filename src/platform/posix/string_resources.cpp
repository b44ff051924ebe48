// Module string resources: not yet offered by the stand-in.
#include "brenvale_posix.h"

void *posixFindModule(const char *) { return nullptr; }

int32_t posixLoadString(void *, uint32_t, uint16_t *buffer, int32_t capacity) {
    if (buffer != nullptr && capacity > 0) buffer[0] = 0;
    return 0;
}
