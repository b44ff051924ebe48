/*
 * Passes error codes to the platform's per-socket and per-thread error slots and reads the
 * thread's one back.
 */
#include "socket/error_report.h"

#include "platform/platform.h"

void ReportError(SocketHandle socket, int32_t code, uint32_t targets) {
    if (targets & REPORT_SOCKET_ERROR) {
        // Low byte first on any host: 10004 (0x2714) becomes 14 27 00 00.
        char value[4] = {(char)code, (char)((uint32_t)code >> 8), (char)((uint32_t)code >> 16),
                         (char)((uint32_t)code >> 24)};
        platform.setSocketOption(socket, SOCKET_LEVEL, SOCKET_OPTION_ERROR, value, 4);
    }
    if (targets & REPORT_LAST_ERROR) platform.setLastError(code);
}

int32_t readLastError() { return platform.getLastError(); }
