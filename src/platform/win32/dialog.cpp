// Modal dialogs from an in-memory template, shown by the system's dialog
// manager.  The library's dialog procedures use the library's calling
// convention (BV_CALL), while the dialog manager calls CALLBACK (stdcall)
// procedures, so every dialog runs under one bridging procedure here that
// forwards to the library's.  Without a desktop to show it on (no display)
// the dialog manager fails and the result is -1.
#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace {

// What the bridge needs to reach the library's procedure; it lives on the
// stack of win32DialogBoxIndirect for as long as the dialog runs.
struct DialogBridge {
    DialogProc procedure;
    intptr_t initParam;
};

// The bridge arrives as WM_INITDIALOG's parameter and is kept with the
// window from then on.  The few messages the dialog manager sends before
// WM_INITDIALOG (WM_SETFONT) are left to the dialog manager's defaults.
INT_PTR CALLBACK bridgeProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogBridge *bridge = (DialogBridge *)GetWindowLongPtrW(dialog, DWLP_USER);
    if (message == WM_INITDIALOG) {
        bridge = (DialogBridge *)lParam;
        SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)bridge);
        lParam = bridge->initParam;
    }
    if (bridge == nullptr) return FALSE;
    return bridge->procedure(dialog, message, wParam, lParam);
}

}  // namespace

intptr_t win32DialogBoxIndirect(void *module, const void *dialogTemplate, void *owner,
                                DialogProc procedure, intptr_t initParam) {
    if (dialogTemplate == nullptr || procedure == nullptr) return -1;
    DialogBridge bridge = {procedure, initParam};
    return DialogBoxIndirectParamW((HINSTANCE)module, (LPCDLGTEMPLATEW)dialogTemplate,
                                   (HWND)owner, bridgeProcedure, (LPARAM)&bridge);
}

int32_t win32EndDialog(void *dialog, intptr_t result) {
    return EndDialog((HWND)dialog, result) ? 1 : 0;
}

uint32_t win32GetDialogItemText(void *dialog, int32_t controlId, char *buffer, int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    buffer[0] = 0;
    return GetDlgItemTextA((HWND)dialog, controlId, buffer, capacity);
}
