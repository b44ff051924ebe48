// The system's socket and name headers, for the client's files that are the
// same on every platform (inet_ntop, inet_pton, getaddrinfo, sockaddr_in).
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
