// The system's socket and name headers, for the client's files that are the
// same on every platform (inet_ntop, inet_pton, getaddrinfo, sockaddr_in).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
