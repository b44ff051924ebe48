// The platform layer: every call the library makes into the operating system
// goes through this one table, by role.  The build picks the implementation
// (platform_posix.cpp here, a Win32 one later); tests replace single entries to
// inject faults and put them back with platformRestore().
#pragma once

#include <stdint.h>

#include "brenvale_platform.h"

struct PlatformTable {
    // memory
    void *(*allocate)(uint32_t size);  // null when memory is exhausted
    void (*release)(void *block);      // null is ignored
    void (*moveMemory)(void *destination, const void *source, uint32_t length);
    void (*zeroMemory)(void *destination, uint32_t length);

    // the calling thread's last error
    int32_t (*getLastError)(void);
    void (*setLastError)(int32_t code);

    // ticks and identifiers
    uint32_t (*tickCount)(void);
    uint32_t (*processId)(void);
    uint32_t (*threadId)(void);

    // module string resources
    void *(*findModule)(const char *name);
    int32_t (*loadString)(void *module, uint32_t id, uint16_t *buffer, int32_t capacity);

    // text: 8-bit to 16-bit conversion with the default code page
    int32_t (*multiByteToWide)(const char *text, int32_t length, uint16_t *out, int32_t capacity);
    uint32_t (*wideLength)(const uint16_t *text);
    int32_t (*wideToInteger)(const uint16_t *text);

    // modal dialog from an in-memory template
    intptr_t (*dialogBoxIndirect)(void *module, const void *dialogTemplate, void *owner,
                                  DialogProc procedure, intptr_t initParam);
    int32_t (*endDialog)(void *dialog, intptr_t result);
    uint32_t (*getDialogItemText)(void *dialog, int32_t controlId, char *buffer, int32_t capacity);

    // the thread's window messages (peek with removal, no filters)
    int32_t (*peekMessage)(PlatformMessage *message);
    int32_t (*translateMessage)(const PlatformMessage *message);
    intptr_t (*dispatchMessage)(const PlatformMessage *message);

    // sockets
    int32_t (*select)(int32_t ignored, SocketSet *readSet, SocketSet *writeSet,
                      SocketSet *exceptSet, const TimeValue *timeout);
    int32_t (*socketIsSet)(SocketHandle handle, SocketSet *set);
    int32_t (*ioctlSocket)(SocketHandle handle, uint32_t command, uint32_t *argument);
    int32_t (*setSocketOption)(SocketHandle handle, int32_t level, int32_t option,
                               const char *value, int32_t length);
    int32_t (*getSocketOption)(SocketHandle handle, int32_t level, int32_t option, char *value,
                               int32_t *length);
    int32_t (*getHostName)(char *name, int32_t length);
    uint16_t (*htons)(uint16_t value);
    uint32_t (*htonl)(uint32_t value);
    uint16_t (*ntohs)(uint16_t value);
    uint32_t (*ntohl)(uint32_t value);
};

extern PlatformTable platform;

// The implementation's own entries, as the build chose them.
extern const PlatformTable platformDefaults;

// Puts every entry back to the implementation's own.
void platformRestore();
