// Start-up with each of its allocations failing in turn.
#include <string.h>

#include "sweep_allocation.h"

namespace {

class StartupSweep : public LibraryTest {};

TEST_F(StartupSweep, EveryFailedAllocationLeavesTheLibraryNotStartedAndClean) {
    int32_t result = -1;
    strcpy(state.userName, "someone");
    int64_t used = sweepAllocations(
        [&] {
            int32_t cell = 0;
            platform.setLastError(77);
            result = SSLEnsureStarted(&cell, 0, 5000, nullptr);
        },
        [&](int64_t n) {
            EXPECT_EQ(result, 9) << "allocation " << n;
            EXPECT_EQ(AllocationWatch::live(), 0) << "allocation " << n;
            EXPECT_EQ(state.toolkitTable, nullptr);
            EXPECT_EQ(state.toolkitContext, 0u);
            EXPECT_TRUE(fakeToolkit().liveContexts.empty());
            EXPECT_EQ(platform.getLastError(), 77) << "a failed start leaves the last error";
            EXPECT_EQ(state.userName[0], 0) << "every attempt forgets the credentials";
        });
    ASSERT_EQ(result, 0);
    EXPECT_GE(used, 1);
    // The table stays for the life of the library; nothing else does.
    EXPECT_EQ(AllocationWatch::live(), 1);
    EXPECT_NE(state.toolkitTable, nullptr);
    EXPECT_EQ(fakeToolkit().liveContexts.size(), 1u);
    // A started library answers as one started at the first try.
    int32_t cell = 5;
    EXPECT_EQ(SSLEnsureStarted(&cell, 0, 5000, nullptr), 0);
    EXPECT_EQ(platform.getLastError(), 5);
    EXPECT_EQ(SSLSetGateway("relay.example", 0, 0), 0);
    EXPECT_EQ(fakeToolkit().expectedName, state.commonName);
}

}  // namespace
