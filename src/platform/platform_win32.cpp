// The Win32 build of the platform table: every entry is the system's own call
// through the Win32 layer (src/platform/win32).
#include "platform.h"

#include "platform/win32/win32_platform.h"

// Both tables are constant-initialised from the same list, so the library's
// table is complete before any other initialisation runs.
#define WIN32_PLATFORM_ENTRIES                                                              \
    {                                                                                       \
        .allocate = win32Allocate, .release = win32Release, .moveMemory = win32MoveMemory,   \
        .zeroMemory = win32ZeroMemory, .getLastError = win32GetLastError,                   \
        .setLastError = win32SetLastError, .tickCount = win32TickCount,                     \
        .processId = win32ProcessId, .threadId = win32ThreadId,                             \
        .findModule = win32FindModule, .loadString = win32LoadString,                       \
        .multiByteToWide = win32MultiByteToWide, .wideLength = win32WideLength,             \
        .wideToInteger = win32WideToInteger, .dialogBoxIndirect = win32DialogBoxIndirect,   \
        .endDialog = win32EndDialog, .getDialogItemText = win32GetDialogItemText,           \
        .peekMessage = win32PeekMessage, .translateMessage = win32TranslateMessage,         \
        .dispatchMessage = win32DispatchMessage, .select = win32Select,                     \
        .socketIsSet = win32SocketIsSet, .ioctlSocket = win32IoctlSocket,                   \
        .setSocketOption = win32SetSocketOption, .getSocketOption = win32GetSocketOption,   \
        .getHostName = win32GetHostName, .htons = win32Htons, .htonl = win32Htonl,          \
        .ntohs = win32Ntohs, .ntohl = win32Ntohl,                                           \
    }

const PlatformTable platformDefaults = WIN32_PLATFORM_ENTRIES;

PlatformTable platform = WIN32_PLATFORM_ENTRIES;

void platformRestore() { platform = platformDefaults; }
