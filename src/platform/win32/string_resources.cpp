// Module string resources: the library finds its own module by name and loads
// the string table that windres compiled into it.
#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace {
constexpr int32_t MODULE_NAME_CAPACITY = MAX_PATH;
}

// The module must already be loaded: GetModuleHandleW neither loads it nor
// adds a reference, so the handle stays valid as long as the module does.
void *win32FindModule(const char *name) {
    if (name == nullptr) return nullptr;
    wchar_t wide[MODULE_NAME_CAPACITY];
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MODULE_NAME_CAPACITY) == 0) return nullptr;
    return (void *)GetModuleHandleW(wide);
}

// LoadStringW cuts to the buffer, terminator included; 0 when there is no such
// string.  A capacity of 0 would ask for a pointer into the resource instead,
// so it is refused here.
int32_t win32LoadString(void *module, uint32_t id, uint16_t *buffer, int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    buffer[0] = 0;
    if (module == nullptr) return 0;
    return LoadStringW((HINSTANCE)module, id, (LPWSTR)buffer, capacity);
}
