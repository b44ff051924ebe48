// The Winsock lower interface where only Windows shows it: select refuses a
// socket that is gone, so the idle wait must notice one the host closed
// behind its back rather than spin on it.
#include <gtest/gtest.h>

#include <chrono>

#include "lower_interface_fixture.h"

TEST(HostIdle, SleepsWhenTheBlockedSocketWasClosedBehindItsBack) {
    ConnectedPair pair;
    makeNonBlocking(pair.handle);
    char buffer[4];
    lower().recv(pair.handle, buffer, sizeof buffer, 0);
    closeBehindItsBack(pair.handle);  // not through the lower close: still remembered
    pair.handle = SOCKET_NONE;
    expectIdleSleepsAndKeepsTheLastError();
}
