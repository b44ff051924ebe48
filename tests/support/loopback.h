// Sockets on 127.0.0.1 for servers in tests: every one a test starts listens
// there, on a port the system picked unless the test names one.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

sockaddr_in loopbackAddress(uint16_t port);
// A listening socket on 127.0.0.1:port (0: a free port), with the port it
// got; -1 when the port cannot be had.  Closing it is the caller's.
int listenOnLoopback(uint16_t &port, int backlog = 16);
// A port on 127.0.0.1 that was free a moment ago, for a server in another
// process to bind.
uint16_t freePort();
// Waits until 127.0.0.1:port accepts connections; false after the bound,
// which is generous: a loaded machine or a sanitizer build starts servers slowly.
bool waitForPort(uint16_t port, int milliseconds = 60000);
