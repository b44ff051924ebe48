// The system's socket headers for the files of the host layer that are the
// same on every platform: Winsock 2 and its name functions.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
