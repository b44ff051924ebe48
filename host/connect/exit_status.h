// The exit status of brenvale-connect by kind of failure, so a script can
// tell a bad command line from a refused port or a distrusted certificate.
#pragma once

#include <stdint.h>

enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_TRANSFER = 1,     // the connection was made, then failed or was cut;
                           // standard input or output failed; anything not below
    EXIT_USAGE = 2,        // a bad command line or proxy setting
    EXIT_NAME = 3,         // a name could not be resolved
    EXIT_CONNECT = 4,      // no connection: refused, unreachable, timed out, the
                           // TLS handshake failed
    EXIT_CERTIFICATE = 5,  // the server's certificate is not trusted or not for the name
    EXIT_GATEWAY = 6,      // the gateway refused to connect to the destination
    EXIT_CREDENTIALS = 7,  // the gateway wanted credentials: none, refused, unreadable
    EXIT_PROXY = 8,        // the ordinary proxy did not open the tunnel: it refused, its
                           // answer was not understood, the destination was unreachable
    EXIT_PROXY_CREDENTIALS = 9,  // the ordinary proxy wanted credentials: none, refused,
                                 // unreadable
};

// The kind of failure a library code (as SSLGetLastError gives it) stands for
// when connecting failed with it.
ExitStatus connectExitStatus(int32_t code);

// The exit status lines of --help and the man page.
const char *exitStatusText();
