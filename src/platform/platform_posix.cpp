// The POSIX build of the platform table: every entry is the stand-in's own.
#include "platform.h"

#include "brenvale_posix.h"

// Both tables are constant-initialised from the same list, so the library's
// table is complete before any other initialisation runs.
#define POSIX_PLATFORM_ENTRIES                                                              \
    {                                                                                       \
        .allocate = posixAllocate, .release = posixRelease, .moveMemory = posixMoveMemory,   \
        .zeroMemory = posixZeroMemory, .getLastError = posixGetLastError,                   \
        .setLastError = posixSetLastError, .tickCount = posixTickCount,                     \
        .processId = posixProcessId, .threadId = posixThreadId,                             \
        .findModule = posixFindModule, .loadString = posixLoadString,                       \
        .multiByteToWide = posixMultiByteToWide, .wideLength = posixWideLength,             \
        .wideToInteger = posixWideToInteger, .dialogBoxIndirect = posixDialogBoxIndirect,   \
        .endDialog = posixEndDialog, .getDialogItemText = posixGetDialogItemText,           \
        .peekMessage = posixPeekMessage, .translateMessage = posixTranslateMessage,         \
        .dispatchMessage = posixDispatchMessage, .select = posixSelect,                     \
        .socketIsSet = posixSocketIsSet, .ioctlSocket = posixIoctlSocket,                   \
        .setSocketOption = posixSetSocketOption, .getSocketOption = posixGetSocketOption,   \
        .getHostName = posixGetHostName, .htons = posixHtons, .htonl = posixHtonl,          \
        .ntohs = posixNtohs, .ntohl = posixNtohl,                                           \
    }

// Builds two tables from one list of functions: platform, which the library calls through, and
// platformDefaults, the constant copy that platformRestore assigns back over it. The list's
// designated initialisers must follow the order in which PlatformTable declares its members. A
// member left out of the list would be a null pointer in both tables, and restoring would not cure
// it.
const PlatformTable platformDefaults = POSIX_PLATFORM_ENTRIES;

// Not const, so a single entry such as allocate can be replaced; code that calls through the table
// picks up the change at its next call.
PlatformTable platform = POSIX_PLATFORM_ENTRIES;

// Assigns the whole struct, so one call undoes any number of replaced entries.
void platformRestore() { platform = platformDefaults; }
