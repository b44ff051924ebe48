// The one routine that stores a failure's code where a socket user looks for
// it: the calling thread's last error, the socket's pending error, or both.
#pragma once

#include <stdint.h>

#include "brenvale.h"

constexpr uint32_t REPORT_LAST_ERROR = 1;
constexpr uint32_t REPORT_SOCKET_ERROR = 2;
constexpr uint32_t REPORT_BOTH = REPORT_LAST_ERROR | REPORT_SOCKET_ERROR;

// The socket target is written first, so the thread's last error ends as the
// code even when storing the pending error fails.
void ReportError(SocketHandle socket, int32_t code, uint32_t targets);

int32_t readLastError();
