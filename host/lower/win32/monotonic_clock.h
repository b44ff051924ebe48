// Milliseconds since the system started, for deadlines: never set back, and
// 64 bits wide, so it does not wrap after 49 days as GetTickCount does.
#pragma once

#include <winsock2.h>  // before windows.h, which it includes
#include <windows.h>

#include <stdint.h>

inline int64_t monotonicMilliseconds() { return (int64_t)GetTickCount64(); }
