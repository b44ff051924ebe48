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
    setLowerLastError(WSA_E_WOULDBLOCK);
    auto started = std::chrono::steady_clock::now();
    for (int k = 0; k < 5; ++k) hostIdle(10);
    EXPECT_GE(elapsedMs(started), 45);
    EXPECT_EQ(lowerLastError(), WSA_E_WOULDBLOCK);
    EXPECT_EQ(hostIdle(0), 0);
    EXPECT_EQ(hostIdle(-5), 0);
}
