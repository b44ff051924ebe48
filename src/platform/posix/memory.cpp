// Memory for the library's own blocks.
#include <stdlib.h>
#include <string.h>

#include "brenvale_posix.h"

// malloc may return null for size 0, which would look like a failure.
void *posixAllocate(uint32_t size) { return malloc(size == 0 ? 1 : size); }

void posixRelease(void *block) { free(block); }

// The two ranges may overlap.
void posixMoveMemory(void *destination, const void *source, uint32_t length) {
    memmove(destination, source, length);
}

void posixZeroMemory(void *destination, uint32_t length) { memset(destination, 0, length); }
