// --listen on Windows: the forwarder runs its connections as fibers over one
// poll of POSIX descriptors (posix/forwarder*.cpp), which this build does not
// have, so the option is refused here with a clear message.
#include "forwarder.h"

#include <stdio.h>

int runForwarder(const ClientOptions & /*options*/) {
    fputs("brenvale-connect: --listen (the forwarder) is not available in the Windows build\n",
          stderr);
    return 2;
}
