// Gateway and expected server name, through the exports.
#include <string.h>

#include <functional>
#include <string>

#include "control/name_check.h"
#include "library_fixture.h"

namespace {

// Drives the gateway and server name exports and reads the outcome back through the getters, the
// shared state record and the recorded calls of a fake toolkit. The fixture turns a null name into
// "<null>", which keeps it apart from the stored texts used here. Setting a relay gateway also
// sets the expected server name under the server name rules; a name they refuse empties that field
// while the gateway still takes it. Later tests follow when the toolkit is told to install or
// remove nameCompare, and the last one checks that comparison by itself.
class GatewayTest : public LibraryTest {
  protected:
    std::string gateway() {
        const char *name = nullptr;
        uint16_t port = 0;
        SSLGetGateway(&name, &port);
        return name ? name : "<null>";
    }
    uint16_t port() {
        const char *name = nullptr;
        uint16_t value = 0;
        SSLGetGateway(&name, &value);
        return value;
    }
    std::string commonName() {
        const char *name = SSLGetCommonName();
        return name ? name : "<null>";
    }
};

TEST_F(GatewayTest, UnsetGatewayReadsNullThenStar) {
    EXPECT_EQ(gateway(), "<null>");
    EXPECT_EQ(port(), 443);
    // This query itself stores "*" in an unset gateway, so the reads before and after it differ.
    EXPECT_EQ(SSLIsDistinctGateway(), 0);
    EXPECT_EQ(gateway(), "*");
}

TEST_F(GatewayTest, NullNameStoresStarAndDefaultPortKeepingTheServerName) {
    ASSERT_EQ(SSLSetCommonName("server.example"), 0);
    EXPECT_EQ(SSLSetGateway(nullptr, 0, 0), 0);
    EXPECT_EQ(gateway(), "*");
    EXPECT_EQ(port(), 443);
    EXPECT_EQ(state.gatewayLocked, 0);
    EXPECT_EQ(commonName(), "server.example");
    EXPECT_EQ(SSLSetGateway("", 0x10000 + 8443, 0), 0);  // low 16 bits of the port
    EXPECT_EQ(port(), 8443);
}

TEST_F(GatewayTest, RelayNameBecomesTheServerName) {
    EXPECT_EQ(SSLSetGateway("relay.example.net", 8443, 0), 0);
    EXPECT_EQ(gateway(), "relay.example.net");
    EXPECT_EQ(port(), 8443);
    EXPECT_EQ(commonName(), "relay.example.net");
    EXPECT_EQ(SSLIsDistinctGateway(), 1);
}

TEST_F(GatewayTest, NamesUnfitAsServerNamesAreStoredButEmptyTheServerName) {
    for (const char *name : {"10.1.2.3", "!", "relayhost"}) {
        ASSERT_EQ(SSLSetCommonName("before.example"), 0);
        // 3 comes from the server name rules, which refuse a dotted address and names without a
        // dot; the gateway field takes the name all the same.
        EXPECT_EQ(SSLSetGateway(name, 0, 0), 3) << name;
        EXPECT_EQ(gateway(), name);
        EXPECT_EQ(commonName(), "<null>") << name;
        EXPECT_EQ(SSLIsDistinctGateway(), name[0] == '!' ? -1 : 1);  // "!" sorts below "*"
    }
}

TEST_F(GatewayTest, LockedGatewayRefusesUnlockingCalls) {
    EXPECT_EQ(SSLSetGateway("locked.example", 1000, 1), 0);
    // Even the locked name itself and null are refused when the third argument is 0. The refusal
    // value gives the order of the locked name against "*": 1 here, and -1 for "!" further down.
    for (const char *name : {"other.example", "locked.example", "*", (const char *)nullptr}) {
        EXPECT_EQ(SSLSetGateway(name, 2000, 0), 1);
        EXPECT_EQ(gateway(), "locked.example");
        EXPECT_EQ(port(), 1000);
    }
    EXPECT_EQ(SSLSetGateway("!", 0, 1), 3);  // a locking call is accepted
    EXPECT_EQ(SSLSetGateway("x.example", 0, 0), -1);  // "!" is below "*"
    EXPECT_EQ(gateway(), "!");
}

TEST_F(GatewayTest, LockedStarAcceptsAndUnlocks) {
    // A locked "*" compares equal to "*", so the next call is not refused although it asks for no
    // lock, and it drops the lock.
    EXPECT_EQ(SSLSetGateway("*", 0, 1), 0);
    EXPECT_EQ(SSLSetGateway("relay.example", 0, 0), 0);
    EXPECT_EQ(state.gatewayLocked, 0);
    EXPECT_EQ(SSLSetGateway("again.example", 0, 0), 0);
}

TEST_F(GatewayTest, OverlongGatewayNameIsRefusedWithoutChange) {
    ASSERT_EQ(SSLSetGateway("relay.example", 99, 0), 0);
    std::string longName(511, 'a');
    // The dot lets the name pass the server name rules, so the call can return 0 at the full
    // length.
    longName[3] = '.';
    EXPECT_EQ(SSLSetGateway(longName.c_str(), 0, 0), 0);  // 511 characters fit
    std::string tooLong(512, 'b');
    // This call asks for the lock as well; the lock still being 0 afterwards shows that a refused
    // call leaves it alone.
    EXPECT_EQ(SSLSetGateway(tooLong.c_str(), 7, 1), -1);
    EXPECT_EQ(gateway(), longName);
    EXPECT_EQ(state.gatewayLocked, 0);
}

TEST_F(GatewayTest, ServerNameRules) {
    // A name is refused when it has no dot, or when it has exactly three dots and otherwise only
    // digits. "12..3." has three dots and is refused, "12..3" has two and passes, and "1.2.3.4."
    // passes with four.
    struct Case {
        const char *name;
        int32_t result;
        const char *stored;
    } cases[] = {
        {"1.2.3.4", 3, "<null>"},   {"...", 3, "<null>"},       {"localhost", 3, "<null>"},
        {"", 3, "<null>"},          {"1.2.3.4.", 0, "1.2.3.4."}, {"1.2", 0, "1.2"},
        {"a.b.c.d", 0, "a.b.c.d"},  {"12..3.", 3, "<null>"},   {"12..3", 0, "12..3"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SSLSetCommonName(c.name), c.result) << c.name;
        EXPECT_EQ(commonName(), c.stored) << c.name;
    }
}

// A name that would be cut is refused like any other unusable name, so a
// certificate for its first 511 characters cannot pass; 511 are stored whole.
TEST_F(GatewayTest, ServerNamesLongerThanTheFieldAreRefusedNotCut) {
    std::string longest(511, 'n');
    longest[10] = '.';
    EXPECT_EQ(SSLSetCommonName(longest.c_str()), 0);
    EXPECT_EQ(commonName(), longest);
    for (size_t length : {512u, 600u}) {
        std::string tooLong(length, 'n');
        tooLong[10] = '.';
        EXPECT_EQ(SSLSetCommonName(tooLong.c_str()), 3) << length;
        EXPECT_EQ(commonName(), "<null>") << length;
        ASSERT_EQ(SSLSetCommonName(longest.c_str()), 0);
    }
}

TEST_F(GatewayTest, ServerNameRegistrationFollowsTheToolkit) {
    EXPECT_EQ(SSLSetCommonName(nullptr), 0);  // not started: no toolkit call
    EXPECT_EQ(SSLSetCommonName("localhost"), 3);  // nor for a refusal after it
    EXPECT_EQ(fakeToolkit().count(SLOT_SET_NAME_CHECK), 0u);
    start();
    // The baseline is taken after start(), so a registration made during startup is not counted.
    size_t atStart = fakeToolkit().count(SLOT_SET_NAME_CHECK);
    EXPECT_EQ(SSLSetCommonName("www.example.com"), 0);
    const FakeCall &set = fakeToolkit().last(SLOT_SET_NAME_CHECK);
    EXPECT_EQ(set.args[0], state.toolkitContext);
    EXPECT_EQ(set.args[1], (uintptr_t)(void *)&nameCompare);
    // The toolkit is given the address of the field, not a copy of the name, so emptying the field
    // is enough to change a check that is in place.
    EXPECT_EQ(set.args[2], (uintptr_t)state.commonName);
    EXPECT_EQ(SSLSetCommonName("localhost"), 3);  // refused: no call, field emptied
    EXPECT_EQ(fakeToolkit().count(SLOT_SET_NAME_CHECK), atStart + 1);
    EXPECT_EQ(state.commonName[0], 0);
    ASSERT_EQ(SSLSetCommonName("www.example.com"), 0);
    EXPECT_EQ(SSLSetCommonName(nullptr), 0);  // removes the check, keeps the field
    const FakeCall &removed = fakeToolkit().last(SLOT_SET_NAME_CHECK);
    EXPECT_EQ(removed.args[1], 0u);
    EXPECT_EQ(removed.args[2], 0u);
    EXPECT_EQ(commonName(), "www.example.com");
}

// After the check was removed, every kind of refused name puts it back
// against the empty field, so it fails closed; a refusal that finds it in
// place calls nothing.
TEST_F(GatewayTest, RefusedNameAfterRemovalRegistersTheCheckAgain) {
    std::string tooLong(512, 'n');
    tooLong[1] = '.';
    struct Case {
        const char *what;
        std::function<int32_t()> refuse;
    } cases[] = {
        {"dotted address", [] { return SSLSetCommonName("10.1.2.3"); }},
        {"no dot", [] { return SSLSetCommonName("localhost"); }},
        {"too long", [&] { return SSLSetCommonName(tooLong.c_str()); }},
        {"relay gateway as an address", [] { return SSLSetGateway("10.1.2.3", 443, 0); }},
        {"direct gateway", [] { return SSLSetGateway("!", 0, 0); }},
    };
    start();
    for (const Case &c : cases) {
        ASSERT_EQ(SSLSetCommonName("www.example.com"), 0);
        // Removal leaves the name in the field, so each refusal below has to empty it and also
        // register the check again.
        ASSERT_EQ(SSLSetCommonName(nullptr), 0);
        size_t before = fakeToolkit().count(SLOT_SET_NAME_CHECK);
        EXPECT_EQ(c.refuse(), 3) << c.what;
        ASSERT_EQ(fakeToolkit().count(SLOT_SET_NAME_CHECK), before + 1) << c.what;
        const FakeCall &set = fakeToolkit().last(SLOT_SET_NAME_CHECK);
        EXPECT_EQ(set.args[1], (uintptr_t)(void *)&nameCompare) << c.what;
        EXPECT_EQ(set.args[2], (uintptr_t)state.commonName) << c.what;
        // The text recorded with the call is empty: the field is cleared before the check is
        // registered.
        EXPECT_EQ(set.text, "") << c.what;
        EXPECT_EQ(c.refuse(), 3) << c.what;  // in place now: no further call
        EXPECT_EQ(fakeToolkit().count(SLOT_SET_NAME_CHECK), before + 1) << c.what;
        EXPECT_NE(fakeToolkit().nameCompare("www.example.com", fakeToolkit().expectedName), 0);
    }
}

TEST(NameCompare, Cases) {
    // 59 is the result for any difference. Leading white space is skipped and the comparison ends
    // at the next white space. "*" has no special meaning. "[" and "{", like 0xC4 and 0xE4, differ
    // only by 0x20, so folding that bit for every character would wrongly make them equal.
    struct Case {
        const char *a, *b;
        int32_t result;
    } cases[] = {
        {"  \tWWW.Example.COM\n", "www.example.com", 0},
        {"www.example.com", "www.example.com trailing words", 0},
        {"", "", 0},
        {" \t\n", "", 0},
        {"example.com", "example.co", 59},
        {"example.co", "example.com", 59},
        {"*.example.com", "www.example.com", 59},
        {"\xC4.example", "\xE4.example", 59},  // only A to Z fold
        {"[.example", "{.example", 59},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(nameCompare(c.a, c.b), c.result) << c.a << " / " << c.b;
        EXPECT_EQ(nameCompare(c.b, c.a), c.result) << c.b << " / " << c.a;
    }
}

}  // namespace
