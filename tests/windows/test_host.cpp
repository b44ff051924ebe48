// The unit test program plays the host: it starts Winsock, as a host must
// before it creates sockets, and loads brenvale.dll.  The tests link the
// library's code statically, but the module string table lives in the DLL's
// resources, where the library finds it by module name as it does in a host.
#include <winsock2.h>

namespace {

bool startWinsock() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

const bool winsockStarted = startWinsock();
const HMODULE stringModule = LoadLibraryW(L"brenvale.dll");

}  // namespace
