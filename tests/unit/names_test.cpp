// Deferred host names through upper slots 8 and 9.
#include <string.h>
#include <unistd.h>

#include <string>

#include "names/name_table.h"
#include "socket_fixture.h"

namespace {

class NamesTest : public SocketTest {
  protected:
    HostEntry lowerEntry{};

    void SetUp() override {
        SocketTest::SetUp();
        // The fake lower interface answers each lookup with the address of lowerEntry, so pointer
        // identity alone tells its answer from one the name table made.
        lower().hostByName = [this](const char *) { return &lowerEntry; };
    }

    // The pseudo address index the host got for a name, or -1 for no entry.
    int64_t pseudoIndex(const char *name) {
        HostEntry *entry = upper.hostByName(name);
        if (entry == nullptr) return -1;
        // -2 marks an entry passed up unchanged from the lower interface. lowerEntry is
        // zero-filled, so this check must come before the address list is read.
        if (entry == &lowerEntry) return -2;
        uint32_t network = 0;
        memcpy(&network, entry->addressList[0], 4);
        return platform.ntohl(network);
    }

    std::string nameOf(uint32_t hostOrder) {
        uint32_t network = platform.htonl(hostOrder);
        char *name = upper.nameOfAddress((const uint8_t *)&network);
        return name ? name : "<null>";
    }
};

std::string localHostName() {
    // The zeroed 260 bytes exceed the 257 offered to gethostname, so the text ends in a zero even
    // when a long name fills the buffer.
    char name[260] = {};
    gethostname(name, 257);
    return name;
}

TEST_F(NamesTest, NamesGetPseudoAddressesInOrderExactlyOnce) {
    EXPECT_EQ(pseudoIndex("www.example"), 1);
    EXPECT_EQ(pseudoIndex("mail.example"), 2);
    AllocationWatch::install();
    EXPECT_EQ(pseudoIndex("www.example"), 1);
    EXPECT_EQ(AllocationWatch::allocations(), 0);  // nothing stored again
    EXPECT_EQ(pseudoIndex("WWW.example"), 3);        // letter case counts
    // The count is one past the last index given: three names take 1 to 3 and leave it at 4. Index
    // 0 goes to no name.
    EXPECT_EQ(state.nameCount, 4);
    EXPECT_TRUE(lower().calls.empty());
}

TEST_F(NamesTest, HostEntryHasOneAddressAndNoAlias) {
    HostEntry *entry = upper.hostByName("www.example");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "www.example");
    ASSERT_NE(entry->aliases, nullptr);
    EXPECT_EQ(entry->aliases[0], nullptr);
    EXPECT_EQ(entry->addressType, ADDRESS_FAMILY_INET);
    EXPECT_EQ(entry->addressLength, 4);
    EXPECT_EQ(memcmp(entry->addressList[0], "\0\0\0\1", 4), 0);
    EXPECT_EQ(entry->addressList[1], nullptr);
}

TEST_F(NamesTest, LongNameIsStoredWholeAndCutInTheEntry) {
    std::string name(300, 'n');
    HostEntry *entry = upper.hostByName(name.c_str());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::string(entry->name), name.substr(0, 257));
    EXPECT_EQ(nameOf(1), name);
}

TEST_F(NamesTest, LocalHostNamesGoToTheLowerInterface) {
    ASSERT_FALSE(localHostName().empty());
    for (std::string name : {std::string("localhost"), localHostName()}) {
        EXPECT_EQ(pseudoIndex(name.c_str()), -2) << name;
        EXPECT_EQ(lower().calls.back().text, name);
    }
    EXPECT_EQ(state.nameCount, 0);  // no entry made
    // The local name check is case-sensitive too, so this spelling is stored as an ordinary name
    // and takes index 1.
    EXPECT_EQ(pseudoIndex("LOCALHOST"), 1);

    SocketInterface noLookup = fakeLowerInterface();
    noLookup.hostByName = nullptr;
    SSLSetLowerInterface(&noLookup);
    EXPECT_EQ(pseudoIndex("localhost"), -1);
}

TEST_F(NamesTest, NoLocalHostNameNoAnswer) {
    // Without a local host name the lookup cannot tell local names from others, so even an
    // ordinary name is refused before an entry is made.
    platform.getHostName = [](char *, int32_t) { return -1; };
    EXPECT_EQ(pseudoIndex("www.example"), -1);
    EXPECT_EQ(state.nameCount, 0);
}

TEST_F(NamesTest, NameOfAddressMapsOnlyStoredPseudoAddresses) {
    ASSERT_EQ(pseudoIndex("www.example"), 1);
    EXPECT_EQ(nameOf(1), "www.example");
    EXPECT_EQ(lower().count("nameOfAddress"), 0u);
    for (uint32_t address : {0u, 2u, 127u, 128u, ipv4(10, 0, 0, 1)}) {
        EXPECT_EQ(nameOf(address), "lower.example") << address;
    }
    EXPECT_EQ(lower().count("nameOfAddress"), 5u);

    SocketInterface noLookup = fakeLowerInterface();
    noLookup.nameOfAddress = nullptr;
    SSLSetLowerInterface(&noLookup);
    EXPECT_EQ(nameOf(2), "<null>");
    EXPECT_EQ(nameOf(1), "www.example");
}

// A failed copy uses its index up: the next name gets the next one.
TEST_F(NamesTest, FailedCopyLeavesItsEntryEmpty) {
    // Only the first allocation, the copy of the first name, fails. Address 1 then has no text
    // behind it, so nameOf(1) falls through to the lower interface.
    AllocationWatch::install(0);
    EXPECT_EQ(pseudoIndex("lost.example"), -1);
    EXPECT_EQ(platform.getLastError(), WSA_E_NOBUFS);
    EXPECT_EQ(pseudoIndex("kept.example"), 2);
    EXPECT_EQ(nameOf(1), "lower.example");
    EXPECT_EQ(findName("lost.example"), -1);
}

TEST_F(NamesTest, FullTableRefusesNewNamesAndKeepsTheOldOnes) {
    for (int k = 1; k <= 127; ++k) {
        std::string name = "host" + std::to_string(k);
        ASSERT_EQ(pseudoIndex(name.c_str()), k);
    }
    // Reset after the table is filled, so the zero count below shows that a full table is noticed
    // before a copy is allocated.
    AllocationWatch::install();
    platform.setLastError(0);
    EXPECT_EQ(pseudoIndex("one.too.many"), -1);
    EXPECT_EQ(platform.getLastError(), WSA_E_NOBUFS);  // a full table, not an unknown name
    EXPECT_EQ(AllocationWatch::allocations(), 0);
    EXPECT_EQ(state.nameCount, 128);
    EXPECT_EQ(pseudoIndex("host127"), 127);
    EXPECT_EQ(pseudoIndex("host1"), 1);
    state.nameCount = 100000;  // even a runaway counter is read up to entry 127 only
    EXPECT_EQ(findName("one.too.many"), -1);
    EXPECT_EQ(findName("host127"), 127);
}

}  // namespace
