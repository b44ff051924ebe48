// Start-up, the lower interface and last-error exports, through the exports.
#include <string.h>

#include <vector>

#include "control/address_lookup.h"
#include "control/name_check.h"
#include "library_fixture.h"

namespace {

// Tests SSLEnsureStarted and the small exports around it. A first start allocates the function
// table, lets the fake toolkit fill it, creates a context, passes the start option and registers
// the callbacks; the results are kept in the global state. Once that has succeeded, later calls
// store just the time-out, the idle callback and the caller's error value. A failing step undoes
// the earlier ones, so the next call begins afresh. The remaining tests cover the address lookup,
// the copy of the lower interface and the last-error functions.
int32_t BV_CALL idleA(int32_t) { return 0; }
int32_t BV_CALL idleB(int32_t) { return 0; }

class StartupTest : public LibraryTest {};

TEST_F(StartupTest, TimeoutBelowTheFloorIsRaised) {
    struct Case {
        uint32_t given, stored;
    } cases[] = {{0, 5000}, {4999, 5000}, {5000, 5000}, {5001, 5001}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    // The first pass starts the library and the others find it started, so the floor of 5000 is
    // checked on both paths.
    for (const Case &c : cases) {
        int32_t cell = 0;
        EXPECT_EQ(SSLEnsureStarted(&cell, 0, c.given, nullptr), 0);
        EXPECT_EQ(state.timeoutMs, c.stored) << c.given;
    }
}

TEST_F(StartupTest, FirstStartFillsTableAndRegistersRoutines) {
    int32_t cell = 1234;
    // Differs from the cell's 1234, which a successful start must put in its place.
    platform.setLastError(77);
    ASSERT_EQ(SSLEnsureStarted(&cell, 42, 6000, idleA), 0);
    FakeToolkit &tk = fakeToolkit();
    EXPECT_EQ(tk.initialiseSize, sizeof(ToolkitFunctionTable));
    // The size handed to the toolkit is that of the whole table, 49 pointers.
    EXPECT_EQ(tk.initialiseSize, 49 * sizeof(void *));
    EXPECT_EQ(tk.count(SLOT_INIT), 1u);
    EXPECT_EQ(state.toolkitContext, tk.contextValue);
    EXPECT_EQ(tk.last(SLOT_START_OPTION).args[0], 42u);
    EXPECT_EQ(tk.nameCompare, &nameCompare);
    EXPECT_EQ(tk.expectedName, state.commonName);
    EXPECT_EQ(tk.lookup, &addressLookup);
    EXPECT_NE(tk.prompt, nullptr);
    EXPECT_EQ(platform.getLastError(), 1234);
    EXPECT_EQ(state.idleCallback, &idleA);
}

TEST_F(StartupTest, SecondStartOnlyStoresTimeoutAndIdle) {
    start(5000, idleA);
    // Set after the first start: a second one must keep the credentials, whereas a failed start
    // empties them.
    strcpy(state.userName, "kept");
    strcpy(state.scrambledPassword, "ABCD");
    size_t callsBefore = fakeToolkit().calls.size();
    int32_t cell = 9;
    // The start option given here goes nowhere, as no toolkit call is made.
    EXPECT_EQ(SSLEnsureStarted(&cell, 0, 7000, idleB), 0);
    EXPECT_EQ(fakeToolkit().calls.size(), callsBefore);
    EXPECT_EQ(state.timeoutMs, 7000u);
    EXPECT_EQ(state.idleCallback, &idleB);
    EXPECT_EQ(platform.getLastError(), 9);
    EXPECT_STREQ(state.userName, "kept");
    EXPECT_STREQ(state.scrambledPassword, "ABCD");
}

TEST_F(StartupTest, NullErrorCellReadsAsZero) {
    platform.setLastError(5);
    EXPECT_EQ(SSLEnsureStarted(nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(platform.getLastError(), 0);
    // Repeated because the library is now started, and the null cell must read as 0 on that path
    // too.
    platform.setLastError(5);
    EXPECT_EQ(SSLEnsureStarted(nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(platform.getLastError(), 0);
}

TEST_F(StartupTest, StartOptionNineteenStillStarts) {
    // Status 19 from this slot is accepted; status 1 from the same slot fails the start in
    // FailingStepsTearDown.
    fakeToolkit().result[SLOT_START_OPTION] = 19;
    start();
    EXPECT_NE(state.toolkitTable, nullptr);
}

// Each failing step: the result, a freed context, no table, emptied credentials,
// and the thread's last error untouched.
TEST_F(StartupTest, FailingStepsTearDown) {
    struct Case {
        const char *what;
        void (*arrange)(FakeToolkit &);
        // The toolkit's own status is passed on, except for a missing context or a refused start
        // option, which both give 9.
        int32_t result;
        // True from StartOption on, since a context exists by then.
        bool contextFreed;
    } cases[] = {
        {"initialise", [](FakeToolkit &tk) { tk.initialiseResult = 6; }, 6, false},
        {"Init", [](FakeToolkit &tk) { tk.result[SLOT_INIT] = 8; }, 8, false},
        {"ContextCreate", [](FakeToolkit &tk) { tk.contextValue = 0; }, 9, false},
        {"StartOption", [](FakeToolkit &tk) { tk.result[SLOT_START_OPTION] = 1; }, 9, true},
        {"SetPromptCallback", [](FakeToolkit &tk) { tk.result[SLOT_SET_PROMPT_CALLBACK] = 12; }, 12, true},
        {"SetLookupCallback", [](FakeToolkit &tk) { tk.result[SLOT_SET_LOOKUP_CALLBACK] = 5; }, 5, true},
    };
    for (const Case &c : cases) {
        // The library is released before the fake is reset, and the failure is arranged last
        // because the reset would clear it.
        libraryStateRelease();
        fakeReset();
        c.arrange(fakeToolkit());
        AllocationWatch::install();
        // Filled in so that the emptying by the failed start can be seen.
        strcpy(state.userName, "someone");
        strcpy(state.scrambledPassword, "ABAB");
        platform.setLastError(321);
        int32_t cell = 1;
        EXPECT_EQ(SSLEnsureStarted(&cell, 0, 0, nullptr), c.result) << c.what;
        EXPECT_EQ(state.toolkitTable, nullptr) << c.what;
        EXPECT_EQ(state.toolkitContext, 0u) << c.what;
        EXPECT_EQ(fakeToolkit().count(SLOT_CONTEXT_FREE), c.contextFreed ? 1u : 0u) << c.what;
        EXPECT_TRUE(fakeToolkit().liveContexts.empty()) << c.what;
        EXPECT_EQ(AllocationWatch::live(), 0) << c.what;
        EXPECT_EQ(state.userName[0], 0) << c.what;
        EXPECT_EQ(state.scrambledPassword[0], 0) << c.what;
        // A failed start leaves the cell's value 1 unused.
        EXPECT_EQ(platform.getLastError(), 321) << c.what;
        platformRestore();
    }
}

TEST_F(StartupTest, FailedStartIsRetriedWithANewTable) {
    fakeToolkit().result[SLOT_SET_LOOKUP_CALLBACK] = 5;
    int32_t cell = 0;
    EXPECT_EQ(SSLEnsureStarted(&cell, 0, 0, nullptr), 5);
    fakeToolkit().result[SLOT_SET_LOOKUP_CALLBACK] = 0;
    EXPECT_EQ(SSLEnsureStarted(&cell, 0, 0, nullptr), 0);
    // The retry runs the whole sequence again instead of going on from the step that failed.
    EXPECT_EQ(fakeToolkit().count(SLOT_INITIALISE), 2u);
    EXPECT_EQ(fakeToolkit().count(SLOT_INIT), 2u);
}

TEST_F(StartupTest, TableAllocationFailureGivesNine) {
    // Refuses the first allocation, which is the table's, so the toolkit is never asked to fill
    // anything.
    AllocationWatch::install(0);
    int32_t cell = 0;
    EXPECT_EQ(SSLEnsureStarted(&cell, 0, 0, nullptr), 9);
    EXPECT_EQ(fakeToolkit().count(SLOT_INITIALISE), 0u);
    EXPECT_EQ(AllocationWatch::live(), 0);
}

TEST_F(StartupTest, ToolkitWithoutOptionalStartSlotsStarts) {
    FakeToolkit &tk = fakeToolkit();
    // These three slots are optional: a start without them succeeds and skips the calls.
    tk.absent(SLOT_START_OPTION);
    tk.absent(SLOT_SET_PROMPT_CALLBACK);
    tk.absent(SLOT_SET_LOOKUP_CALLBACK);
    start();
    EXPECT_EQ(tk.count(SLOT_START_OPTION) + tk.count(SLOT_SET_PROMPT_CALLBACK) +
                  tk.count(SLOT_SET_LOOKUP_CALLBACK),
              0u);
}

// A toolkit that leaves a slot the library calls untested empty is refused
// before any slot is called, and the library stays not started; the optional
// slots, all empty at once, still start.
TEST_F(StartupTest, RequiredSlotsMissingRefuseTheToolkit) {
    const std::vector<int> optional = {
        SLOT_SET_PEER_ADDRESS,    SLOT_SEED,          SLOT_SET_CIPHER_SUITES,
        SLOT_SET_CAS,             SLOT_START_OPTION,  SLOT_SET_PROMPT_CALLBACK,
        SLOT_SET_LOOKUP_CALLBACK, SLOT_GET_STRENGTH_RANGE, SLOT_GET_SESSION_STRENGTH,
        SLOT_GET_SESSION_PACKET_OVERHEAD, SLOT_SET_PROTOCOL_VERSION};
    struct Case {
        const char *what;
        std::vector<int> leftOut;
        int32_t result;
    } cases[] = {
        {"Init", {SLOT_INIT}, ERR_TOOLKIT_INCOMPLETE},
        {"SessionCreate", {SLOT_SESSION_CREATE}, ERR_TOOLKIT_INCOMPLETE},
        {"SessionFree", {SLOT_SESSION_FREE}, ERR_TOOLKIT_INCOMPLETE},
        {"Handshake", {SLOT_HANDSHAKE}, ERR_TOOLKIT_INCOMPLETE},
        {"HandshakeToDestination", {SLOT_HANDSHAKE_TO_DESTINATION}, ERR_TOOLKIT_INCOMPLETE},
        {"Write", {SLOT_WRITE}, ERR_TOOLKIT_INCOMPLETE},
        {"Read", {SLOT_READ}, ERR_TOOLKIT_INCOMPLETE},
        {"Close", {SLOT_CLOSE}, ERR_TOOLKIT_INCOMPLETE},
        {"SessionAttach", {SLOT_SESSION_ATTACH}, ERR_TOOLKIT_INCOMPLETE},
        {"SeedStatus", {SLOT_SEED_STATUS}, ERR_TOOLKIT_INCOMPLETE},
        {"ContextCreate", {SLOT_CONTEXT_CREATE}, ERR_TOOLKIT_INCOMPLETE},
        {"ContextFree", {SLOT_CONTEXT_FREE}, ERR_TOOLKIT_INCOMPLETE},
        {"SetNameCheck", {SLOT_SET_NAME_CHECK}, ERR_TOOLKIT_INCOMPLETE},
        {"every optional slot", optional, 0},
    };
    for (const Case &c : cases) {
        libraryStateRelease();
        fakeReset();
        for (int slot : c.leftOut) fakeToolkit().leaveOut(slot);
        AllocationWatch::install();
        strcpy(state.userName, "someone");
        platform.setLastError(321);
        int32_t cell = 0;
        EXPECT_EQ(SSLEnsureStarted(&cell, 0, 0, nullptr), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_NE(state.toolkitTable, nullptr) << c.what;
            platformRestore();
            continue;
        }
        EXPECT_EQ(state.toolkitTable, nullptr) << c.what;
        EXPECT_EQ(state.toolkitContext, 0u) << c.what;
        // Only the table's filling ran: no slot of it was called.
        EXPECT_EQ(fakeToolkit().calls.size(), 1u) << c.what;
        EXPECT_EQ(AllocationWatch::live(), 0) << c.what;
        EXPECT_EQ(state.userName[0], 0) << c.what;
        EXPECT_EQ(platform.getLastError(), 321) << c.what;
        platformRestore();
        // A whole toolkit afterwards starts as on a first attempt.
        fakeReset();
        EXPECT_EQ(SSLEnsureStarted(&cell, 0, 0, nullptr), 0) << c.what;
    }
}

void *(*realAllocate)(uint32_t);
// Hands out memory filled with 0xA5, so a table entry that nobody writes reads as a non-null
// pointer.
void *allocateUnclean(uint32_t size) {
    void *block = realAllocate(size);
    if (block != nullptr) memset(block, 0xA5, size);
    return block;
}

// A toolkit need not clear the table it is given: the optional slots it
// leaves out must still read as absent, not as whatever the memory held.
TEST_F(StartupTest, OptionalSlotsAToolkitLeavesOutReadAsAbsent) {
    realAllocate = platform.allocate;
    platform.allocate = allocateUnclean;
    FakeToolkit &tk = fakeToolkit();
    // With this off, the fake leaves the entries of absent slots as it found them.
    tk.clearsTable = false;
    for (int slot : {SLOT_START_OPTION, SLOT_SET_PROMPT_CALLBACK, SLOT_SET_LOOKUP_CALLBACK,
                     SLOT_SET_PROTOCOL_VERSION, SLOT_GET_STRENGTH_RANGE})
        tk.absent(slot);
    start();
    EXPECT_EQ(state.toolkitTable->startOption, nullptr);
    EXPECT_EQ(state.toolkitTable->setProtocolVersion, nullptr);
    // An absent slot gives 0; a leftover pointer would have been called here.
    EXPECT_EQ(SSLGetStrengthRange(), 0);
}

// All other entries are null, so the lookup is the one lower function these tests can reach.
SocketInterface lowerWith(HostByNameFn lookup) {
    SocketInterface lower{};
    lower.hostByName = lookup;
    return lower;
}

char address1[4] = {10, 0, 0, 1};
char *addressList[] = {address1, nullptr};
HostEntry entry4{(char *)"host", nullptr, 2, 4, addressList};
// Shares its address list with entry4, so a null answer can only be due to the entry's family or
// length.
HostEntry entry16{(char *)"host", nullptr, 23, 16, addressList};

TEST_F(StartupTest, AddressLookupAnswersOnlyFourByteEntries) {
    EXPECT_EQ(addressLookup("x"), nullptr);  // no slot 8
    SocketInterface lower = lowerWith([](const char *) -> HostEntry * { return nullptr; });
    SSLSetLowerInterface(&lower);
    EXPECT_EQ(addressLookup("x"), nullptr);
    lower = lowerWith([](const char *) { return &entry16; });
    // Has to be called again after each change to lower, because the library keeps a copy.
    SSLSetLowerInterface(&lower);
    EXPECT_EQ(addressLookup("x"), nullptr);
    lower = lowerWith([](const char *) { return &entry4; });
    SSLSetLowerInterface(&lower);
    EXPECT_EQ(addressLookup("x"), addressList);
}

TEST_F(StartupTest, LowerInterfaceIsCopied) {
    SocketInterface lower = lowerWith([](const char *) { return &entry4; });
    SSLSetLowerInterface(&lower);
    // Changes the caller's table only; the stored copy must still have the function.
    lower.hostByName = nullptr;
    SocketInterface *stored = SSLGetLowerInterface();
    EXPECT_EQ(stored, &state.lowerInterface);
    EXPECT_NE(stored->hostByName, nullptr);
}

TEST_F(StartupTest, LastErrorAndClientErrorExports) {
    SSLSetLastError(10061);
    EXPECT_EQ(state.lastErrorCell, 10061);
    EXPECT_EQ(SSLGetLastError(), 10061);
    // Set behind the library's back: SSLGetLastError must return the platform's value, not the
    // 10061 still kept in lastErrorCell.
    platform.setLastError(55);
    EXPECT_EQ(SSLGetLastError(), 55);
    // The result is the argument plus 1200, for negative values too.
    EXPECT_EQ(SSLtoclienterror(-1), 1199);
    EXPECT_EQ(SSLtoclienterror(10), 1210);
    AllocationWatch::install();
    void *block = platform.allocate(10);
    // The block came from platform.allocate, and SSLfree must return it to the same allocator for
    // the count to reach 0.
    SSLfree(block);
    EXPECT_EQ(AllocationWatch::live(), 0);
}

}  // namespace
