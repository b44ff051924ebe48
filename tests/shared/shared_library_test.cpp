// The real shared library behind the fake toolkit (libbrenvale.so and
// libvarnex_fake.so, or brenvale.dll and the fake VARNEX_B.dll),
// reached through its exports only.
#include <gtest/gtest.h>

#include "brenvale.h"
#include "fake_toolkit.h"

// The host's side of the thread's last error: Winsock's on Windows, the
// stand-in's on POSIX.
#if defined(_WIN32)
#include <winsock2.h>
#define hostSetLastError WSASetLastError
#define hostGetLastError WSAGetLastError
#else
#include "brenvale_posix.h"
#define hostSetLastError posixSetLastError
#define hostGetLastError posixGetLastError
#endif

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
    hostSetLastError(10061);
    EXPECT_EQ(SSLGetLastError(), 10061);
    SSLSetLastError(7);
    EXPECT_EQ(hostGetLastError(), 7);
}

}  // namespace
