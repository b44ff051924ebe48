/*
 * Types of the platform seams that the library and its platform layers share:
 * the Winsock descriptor set, the select time-out, a window message, the
 * dialog procedure, and the numbers of the socket options used.
 */
#ifndef BRENVALE_PLATFORM_H
#define BRENVALE_PLATFORM_H

#include <stdint.h>

#include "brenvale.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Winsock descriptor set: a count and up to 64 handles. */
#define SOCKET_SET_CAPACITY 64
typedef struct SocketSet {
    uint32_t count;
    SocketHandle handles[SOCKET_SET_CAPACITY];
} SocketSet;

typedef struct TimeValue {
    int32_t seconds;
    int32_t microseconds;
} TimeValue;

/* A window message as the message pump sees it. */
typedef struct PlatformMessage {
    void *window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    uint32_t time;
    int32_t x;
    int32_t y;
} PlatformMessage;

/* Dialog procedure: returns 1 when it handled the message. */
typedef intptr_t(BV_CALL *DialogProc)(void *dialog, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam);

#define SOCKET_LEVEL 0xffff        /* SOL_SOCKET */
#define SOCKET_OPTION_ERROR 0x1007 /* SO_ERROR */
#define IOCTL_NONBLOCKING 0x8004667eu /* FIONBIO */
/* The window messages keep <windows.h>'s definitions where it was included. */
#ifndef WM_INITDIALOG
#define WM_INITDIALOG 272
#endif
#ifndef WM_COMMAND
#define WM_COMMAND 273
#endif
#define DIALOG_IDOK 1
#define DIALOG_IDCANCEL 2

#ifdef __cplusplus
}
#endif

#endif
