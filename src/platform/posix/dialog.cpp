// Modal dialogs: not yet offered by the stand-in, so showing one fails the
// way a platform that cannot show it does.
#include "brenvale_posix.h"

intptr_t posixDialogBoxIndirect(void *, const void *, void *, DialogProc, intptr_t) {
    return -1;
}

int32_t posixEndDialog(void *, intptr_t) { return 0; }

uint32_t posixGetDialogItemText(void *, int32_t, char *buffer, int32_t capacity) {
    if (buffer != nullptr && capacity > 0) buffer[0] = 0;
    return 0;
}
