/*
 * The POSIX stand-in for the platform's core and sockets libraries
 * (libbrenvale_posix.so).  brenvale calls these only through its platform
 * table; a host on POSIX calls the few it shares with the library: the
 * thread's last error (a lower interface reports its Winsock numbers there),
 * the pending socket errors, and the descriptor sets.
 */
#ifndef BRENVALE_POSIX_H
#define BRENVALE_POSIX_H

#include <stdint.h>

#include "brenvale_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BV_POSIX_API __attribute__((visibility("default")))

/* memory */
BV_POSIX_API void *posixAllocate(uint32_t size);
BV_POSIX_API void posixRelease(void *block);
BV_POSIX_API void posixMoveMemory(void *destination, const void *source, uint32_t length);
BV_POSIX_API void posixZeroMemory(void *destination, uint32_t length);

/* the calling thread's last error */
BV_POSIX_API int32_t posixGetLastError(void);
BV_POSIX_API void posixSetLastError(int32_t code);

/* Winsock's number for a POSIX errno value: 0 stays 0, an errno without a
 * Winsock counterpart becomes 10050 (WSA_E_NETDOWN), never a number a caller
 * retries on. */
BV_POSIX_API int32_t posixWinsockFromErrno(int error);

/* ticks and identifiers */
BV_POSIX_API uint32_t posixTickCount(void);
BV_POSIX_API uint32_t posixProcessId(void);
BV_POSIX_API uint32_t posixThreadId(void);

/* module string resources: the module is found by its name */
BV_POSIX_API void *posixFindModule(const char *name);
/* Copies string id into buffer (capacity characters, terminator included);
 * returns the characters copied without the terminator, 0 when there is none. */
BV_POSIX_API int32_t posixLoadString(void *module, uint32_t id, uint16_t *buffer,
                                     int32_t capacity);

/* text: 8-bit text is UTF-8 here, 16-bit text UTF-16 */
/* length -1 means zero-terminated (the count then includes the terminator);
 * capacity 0 asks for the count only.  Returns 16-bit characters, 0 on failure. */
BV_POSIX_API int32_t posixMultiByteToWide(const char *text, int32_t length, uint16_t *out,
                                          int32_t capacity);
BV_POSIX_API uint32_t posixWideLength(const uint16_t *text);
BV_POSIX_API int32_t posixWideToInteger(const uint16_t *text);

/* modal dialog from an in-memory template; -1 when none can be shown */
BV_POSIX_API intptr_t posixDialogBoxIndirect(void *module, const void *dialogTemplate,
                                             void *owner, DialogProc procedure,
                                             intptr_t initParam);
BV_POSIX_API int32_t posixEndDialog(void *dialog, intptr_t result);
/* Reads an edit box's text as 8-bit text, at most capacity - 1 characters;
 * returns the characters read. */
BV_POSIX_API uint32_t posixGetDialogItemText(void *dialog, int32_t controlId, char *buffer,
                                             int32_t capacity);

/* The next dialogs read their keys from these bytes instead of the terminal
 * (Enter ends a field, Escape or the end of the bytes cancels) and write what
 * they show into a bounded transcript instead of onto it.  keys null ends the
 * script, and dialogs use the terminal again.  -1 when the keys could not be
 * kept (the script is then empty).  Tests script dialogs this way; a host
 * that must never show one (a forwarder, a service) passes an empty script,
 * so that every dialog is cancelled at once and the toolkit's request fails
 * as a refused prompt. */
BV_POSIX_API int32_t posixScriptDialogInput(const char *keys, uint32_t length);
/* Copies the transcript of the scripted dialogs so far; returns its length. */
BV_POSIX_API uint32_t posixDialogTranscript(char *buffer, uint32_t capacity);

/* message pump: POSIX has no window messages, so none is ever found */
BV_POSIX_API int32_t posixPeekMessage(PlatformMessage *message);
BV_POSIX_API int32_t posixTranslateMessage(const PlatformMessage *message);
BV_POSIX_API intptr_t posixDispatchMessage(const PlatformMessage *message);

/* sockets */
BV_POSIX_API int32_t posixSelect(int32_t ignored, SocketSet *readSet, SocketSet *writeSet,
                                 SocketSet *exceptSet, const TimeValue *timeout);
BV_POSIX_API int32_t posixSocketIsSet(SocketHandle handle, SocketSet *set);
BV_POSIX_API int32_t posixIoctlSocket(SocketHandle handle, uint32_t command, uint32_t *argument);
BV_POSIX_API int32_t posixSetSocketOption(SocketHandle handle, int32_t level, int32_t option,
                                          const char *value, int32_t length);
/* SO_ERROR reads and clears the pending error stored for the handle, falling
 * back to the kernel's value. */
BV_POSIX_API int32_t posixGetSocketOption(SocketHandle handle, int32_t level, int32_t option,
                                          char *value, int32_t *length);
/* A host calls this when it closes a descriptor, so a reused number starts clean. */
BV_POSIX_API void posixForgetSocket(SocketHandle handle);
BV_POSIX_API int32_t posixGetHostName(char *name, int32_t length);
BV_POSIX_API uint16_t posixHtons(uint16_t value);
BV_POSIX_API uint32_t posixHtonl(uint32_t value);
BV_POSIX_API uint16_t posixNtohs(uint16_t value);
BV_POSIX_API uint32_t posixNtohl(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
