// The real libbrenvale.so behind the fake toolkit (libvarnex_fake.so),
// reached through its exports only.
#include <gtest/gtest.h>

#include "brenvale.h"
#include "brenvale_posix.h"
#include "fake_toolkit.h"

namespace {

TEST(SharedLibrary, StartsBehindTheFakeToolkitAndKeepsItsSettings) {
    int32_t cell = 4321;
    ASSERT_EQ(SSLEnsureStarted(&cell, 0, 0, nullptr), 0);
    EXPECT_EQ(SSLGetLastError(), 4321);
    EXPECT_EQ(fakeToolkit().initialiseSize, 49 * sizeof(void *));
    EXPECT_EQ(fakeToolkit().count(SLOT_INIT), 1u);
    ASSERT_NE(fakeToolkit().nameCompare, nullptr);
    EXPECT_EQ(fakeToolkit().nameCompare(" Host.Example\n", "host.example"), 0);
    EXPECT_EQ(fakeToolkit().nameCompare("host.example", "host.example.org"), 59);

    EXPECT_EQ(SSLSetGateway("relay.example.org", 8443, 0), 0);
    EXPECT_STREQ(SSLGetCommonName(), "relay.example.org");
    EXPECT_STREQ(fakeToolkit().expectedName, "relay.example.org");
    const char *name = nullptr;
    uint16_t port = 0;
    SSLGetGateway(&name, &port);
    EXPECT_STREQ(name, "relay.example.org");
    EXPECT_EQ(port, 8443);

    // The library and its host share the thread's last error.
    posixSetLastError(10061);
    EXPECT_EQ(SSLGetLastError(), 10061);
    SSLSetLastError(7);
    EXPECT_EQ(posixGetLastError(), 7);
}

}  // namespace
