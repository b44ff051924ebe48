// The toolkit's optional half-close, looked up in whichever VARNEX_B.dll
// runs beside the program.
#include "forwarder_system.h"

#include <winsock2.h>  // before windows.h, which it includes
#include <windows.h>

#include "varnex.h"

namespace {

VarnexEndSendingOnNextWriteFn endSendingExport() {
    HMODULE toolkit = GetModuleHandleW(L"VARNEX_B.dll");
    FARPROC found = toolkit != nullptr ? GetProcAddress(toolkit, "varnexEndSendingOnNextWrite")
                                       : nullptr;
    return reinterpret_cast<VarnexEndSendingOnNextWriteFn>(reinterpret_cast<void *>(found));
}

}  // namespace

bool requestEndSending() {
    static const VarnexEndSendingOnNextWriteFn request = endSendingExport();
    if (request == nullptr) return false;
    request();
    return true;
}

