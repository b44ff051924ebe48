// The thread's window messages, for the pump that runs while a connection is
// in progress: peek with removal and no filters, translate, dispatch.
#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace {

MSG toSystem(const PlatformMessage *message) {
    MSG system = {};
    system.hwnd = (HWND)message->window;
    system.message = message->message;
    system.wParam = message->wParam;
    system.lParam = message->lParam;
    system.time = message->time;
    system.pt.x = message->x;
    system.pt.y = message->y;
    return system;
}

}  // namespace

int32_t win32PeekMessage(PlatformMessage *message) {
    MSG system;
    if (!PeekMessageW(&system, nullptr, 0, 0, PM_REMOVE)) return 0;
    message->window = system.hwnd;
    message->message = system.message;
    message->wParam = system.wParam;
    message->lParam = system.lParam;
    message->time = system.time;
    message->x = system.pt.x;
    message->y = system.pt.y;
    return 1;
}

int32_t win32TranslateMessage(const PlatformMessage *message) {
    MSG system = toSystem(message);
    return TranslateMessage(&system) ? 1 : 0;
}

intptr_t win32DispatchMessage(const PlatformMessage *message) {
    MSG system = toSystem(message);
    return DispatchMessageW(&system);
}
