// WSAPoll's entry; its flag names (POLLIN, POLLHUP, ...) are poll's.
#pragma once

#include <winsock2.h>

using WaitEntry = WSAPOLLFD;
