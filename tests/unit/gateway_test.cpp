// Gateway and expected server name, through the exports.
#include <string.h>

#include <string>

#include "control/name_check.h"
#include "library_fixture.h"

namespace {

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
        EXPECT_EQ(SSLSetGateway(name, 0, 0), 3) << name;
        EXPECT_EQ(gateway(), name);
        EXPECT_EQ(commonName(), "<null>") << name;
        EXPECT_EQ(SSLIsDistinctGateway(), name[0] == '!' ? -1 : 1);  // "!" sorts below "*"
    }
}

TEST_F(GatewayTest, LockedGatewayRefusesUnlockingCalls) {
    EXPECT_EQ(SSLSetGateway("locked.example", 1000, 1), 0);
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
    EXPECT_EQ(SSLSetGateway("*", 0, 1), 0);
    EXPECT_EQ(SSLSetGateway("relay.example", 0, 0), 0);
    EXPECT_EQ(state.gatewayLocked, 0);
    EXPECT_EQ(SSLSetGateway("again.example", 0, 0), 0);
}

TEST_F(GatewayTest, OverlongGatewayNameIsRefusedWithoutChange) {
    ASSERT_EQ(SSLSetGateway("relay.example", 99, 0), 0);
    std::string longName(511, 'a');
    longName[3] = '.';
    EXPECT_EQ(SSLSetGateway(longName.c_str(), 0, 0), 0);  // 511 characters fit
    std::string tooLong(512, 'b');
    EXPECT_EQ(SSLSetGateway(tooLong.c_str(), 7, 1), -1);
    EXPECT_EQ(gateway(), longName);
    EXPECT_EQ(state.gatewayLocked, 0);
}

TEST_F(GatewayTest, ServerNameRules) {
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
    std::string longName(600, 'n');
    longName[10] = '.';
    EXPECT_EQ(SSLSetCommonName(longName.c_str()), 0);
    EXPECT_EQ(commonName(), longName.substr(0, 511));
}

TEST_F(GatewayTest, ServerNameRegistrationFollowsTheToolkit) {
    EXPECT_EQ(SSLSetCommonName(nullptr), 0);  // not started: no toolkit call
    EXPECT_EQ(fakeToolkit().count(SLOT_SET_NAME_CHECK), 0u);
    start();
    size_t atStart = fakeToolkit().count(SLOT_SET_NAME_CHECK);
    EXPECT_EQ(SSLSetCommonName("www.example.com"), 0);
    const FakeCall &set = fakeToolkit().last(SLOT_SET_NAME_CHECK);
    EXPECT_EQ(set.args[0], state.toolkitContext);
    EXPECT_EQ(set.args[1], (uintptr_t)(void *)&nameCompare);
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

TEST(NameCompare, Cases) {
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
