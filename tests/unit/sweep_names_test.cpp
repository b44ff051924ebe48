// Recording a deferred host name with its copy's allocation failing.
#include "names/name_table.h"
#include "sweep_allocation.h"

namespace {

class NameSweep : public LibraryTest {};

// A failed copy uses its index up and leaves it empty; the next lookup of the
// same name records it in the next entry.
TEST_F(NameSweep, FailedCopyUsesTheIndexUpAndTheNextLookupRecordsTheName) {
    HostEntry *entry = nullptr;
    ASSERT_NE(deferredHostByName("first.example"), nullptr);  // entry 1, unwatched
    int64_t used = sweepAllocations(
        [&] { entry = deferredHostByName("second.example"); },
        [&](int64_t n) {
            EXPECT_EQ(entry, nullptr) << "allocation " << n;
            EXPECT_EQ(AllocationWatch::live(), 0);
            EXPECT_EQ(state.nameTable[state.nameCount - 1], nullptr);
            EXPECT_EQ(findName("second.example"), -1);
            EXPECT_STREQ(state.nameTable[1], "first.example");
        });
    EXPECT_EQ(used, 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(state.nameCount, 4) << "entry 2 was used up by the failed copy";
    EXPECT_EQ(findName("second.example"), 3);
    uint8_t address[4] = {0, 0, 0, 3};
    EXPECT_STREQ(deferredNameOfAddress(address), "second.example");
    EXPECT_EQ(AllocationWatch::live(), 1) << "recorded names are kept for good";
    EXPECT_EQ(deferredHostByName("second.example"), entry) << "found again, nothing allocated";
    EXPECT_EQ(AllocationWatch::allocations(), 1);
}

}  // namespace
