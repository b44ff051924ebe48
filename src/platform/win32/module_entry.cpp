// The module entry point of brenvale.dll.  Nothing is set up at load and
// nothing is torn down at unload: every notification (process and thread
// attach and detach) reports success.  Start-up is SSLEnsureStarted's.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
