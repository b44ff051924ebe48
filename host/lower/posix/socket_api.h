// The system's socket headers for the files of the host layer that are the
// same on every platform.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
