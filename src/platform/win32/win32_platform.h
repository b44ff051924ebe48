// The Win32 platform layer: each entry of the platform table on the real
// system call (kernel32, user32, ws2_32).  Only platform_win32.cpp and the
// layer's own files include this; the library reaches these through the table.
#pragma once

#include <stdint.h>

#include "brenvale_platform.h"

// memory
void *win32Allocate(uint32_t size);
void win32Release(void *block);
void win32MoveMemory(void *destination, const void *source, uint32_t length);
void win32ZeroMemory(void *destination, uint32_t length);

// the calling thread's last error (Winsock's last error is the same cell)
int32_t win32GetLastError(void);
void win32SetLastError(int32_t code);

// ticks and identifiers
uint32_t win32TickCount(void);
uint32_t win32ProcessId(void);
uint32_t win32ThreadId(void);

// module string resources
void *win32FindModule(const char *name);
int32_t win32LoadString(void *module, uint32_t id, uint16_t *buffer, int32_t capacity);

// text: 8-bit text in the default (ANSI) code page, 16-bit text UTF-16
int32_t win32MultiByteToWide(const char *text, int32_t length, uint16_t *out, int32_t capacity);
uint32_t win32WideLength(const uint16_t *text);
int32_t win32WideToInteger(const uint16_t *text);

// modal dialog from an in-memory template
intptr_t win32DialogBoxIndirect(void *module, const void *dialogTemplate, void *owner,
                                DialogProc procedure, intptr_t initParam);
int32_t win32EndDialog(void *dialog, intptr_t result);
uint32_t win32GetDialogItemText(void *dialog, int32_t controlId, char *buffer, int32_t capacity);

// the thread's window messages
int32_t win32PeekMessage(PlatformMessage *message);
int32_t win32TranslateMessage(const PlatformMessage *message);
intptr_t win32DispatchMessage(const PlatformMessage *message);

// sockets
int32_t win32Select(int32_t ignored, SocketSet *readSet, SocketSet *writeSet, SocketSet *exceptSet,
                    const TimeValue *timeout);
int32_t win32SocketIsSet(SocketHandle handle, SocketSet *set);
int32_t win32IoctlSocket(SocketHandle handle, uint32_t command, uint32_t *argument);
int32_t win32SetSocketOption(SocketHandle handle, int32_t level, int32_t option, const char *value,
                             int32_t length);
int32_t win32GetSocketOption(SocketHandle handle, int32_t level, int32_t option, char *value,
                             int32_t *length);
int32_t win32GetHostName(char *name, int32_t length);
uint16_t win32Htons(uint16_t value);
uint32_t win32Htonl(uint32_t value);
uint16_t win32Ntohs(uint16_t value);
uint32_t win32Ntohl(uint32_t value);
