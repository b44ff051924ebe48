// Secure socket records through upper slot 0, their registry, and the upper
// interface table itself.
#include <string.h>

#include "names/name_table.h"
#include "socket/registry.h"
#include "socket/socket_ops.h"
#include "socket_fixture.h"

namespace {

// Checks how secure socket records are made, found and destroyed when the host works through the
// upper interface table. A successful upper.socket makes a toolkit session, seeds it, opens a
// lower socket and files the record in state.registry, and upper.close undoes this. The tests
// compare what the fake toolkit and the fake lower layer logged with the last error the host sees.
// Both fakes and the library state outlive a single call, so tests that loop over cases reset them
// or compare counts taken just before the call.
class SocketRecordTest : public SocketTest {};

TEST_F(SocketRecordTest, RefusedBeforeStartUpOrForAnotherType) {
    struct Case {
        bool started;
        int32_t type;
        int32_t code;
    } cases[] = {
        {false, SOCKET_TYPE_STREAM, WSA_NOTINITIALISED},
        {false, 2, WSA_E_SOCKTNOSUPPORT},  // the type is checked first
        {true, 2, WSA_E_SOCKTNOSUPPORT},
    };
    for (const Case &c : cases) {
        // The started case comes last because start-up stays in effect for the cases after it.
        if (c.started) start();
        // Counted after start(), which calls the toolkit itself, so the comparison covers the
        // refused call alone.
        size_t toolkitCalls = fakeToolkit().calls.size();
        EXPECT_EQ(upper.socket(2, c.type, 0), SOCKET_NONE);
        EXPECT_EQ(SSLGetLastError(), c.code);
        EXPECT_EQ(fakeToolkit().calls.size(), toolkitCalls);
        EXPECT_TRUE(lower().calls.empty());
        // Still null after the third case, so start-up alone does not make the registry.
        EXPECT_EQ(state.registry, nullptr);
    }
}

TEST_F(SocketRecordTest, NewSocketCopiesTheLowerInterfaceAndHasASeededSession) {
    start();
    SocketHandle handle = upper.socket(23, SOCKET_TYPE_STREAM, 6);
    SecureSocket *record = findSecureSocket(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->handle, handle);
    EXPECT_EQ(record->family, 23);
    EXPECT_EQ(record->protocol, 6);
    EXPECT_EQ(record->type, SOCKET_TYPE_STREAM);
    EXPECT_EQ(record->recvBuffer, nullptr);
    EXPECT_EQ(record->recordState, RS_INITIAL);
    EXPECT_EQ(fakeToolkit().liveSessions.count(record->session), 1u);
    EXPECT_EQ(fakeToolkit().last(SLOT_SEED).args[0], record->session);

    // A later lower interface reaches only sockets made after it.
    SocketInterface other{};
    // The new interface is all null; the close below still works because the record calls through
    // the copy taken when it was made.
    SSLSetLowerInterface(&other);
    EXPECT_EQ(record->lower.close, lowerClose);
    EXPECT_EQ(upper.close(handle), 0);
    EXPECT_EQ(lower().count("close"), 1u);
}

TEST_F(SocketRecordTest, FailedCreationLeavesNoRecordAndKeepsTheRightError) {
    start();
    struct Case {
        const char *what;
        int slot;
        int32_t status;
        int32_t socketError;
        int32_t code;
        // How often the lower socket function is called: 0 when a toolkit step fails, as those
        // come first, and 1 when the lower layer itself refuses.
        size_t lowerSockets;
    } cases[] = {
        {"SessionCreate fails", SLOT_SESSION_CREATE, 1, 0, WSA_E_NOBUFS, 0},
        {"Seed fails", SLOT_SEED, 5, 0, WSA_E_NOBUFS, 0},
        {"lower socket fails", -1, 0, 10024, 10024, 1},  // the lower error stands
    };
    for (const Case &c : cases) {
        // Results set on the fake stay in force, so both are put back to success before one is
        // made to fail.
        fakeToolkit().result[SLOT_SESSION_CREATE] = 0;
        fakeToolkit().result[SLOT_SEED] = 0;
        if (c.slot >= 0) fakeToolkit().result[c.slot] = c.status;
        lower() = FakeLower{};
        lower().socketError = c.socketError;
        size_t frees = fakeToolkit().count(SLOT_SESSION_FREE);
        EXPECT_EQ(upper.socket(2, SOCKET_TYPE_STREAM, 0), SOCKET_NONE) << c.what;
        EXPECT_EQ(SSLGetLastError(), c.code) << c.what;
        EXPECT_EQ(lower().count("socket"), c.lowerSockets) << c.what;
        // Holds for the first case too: the session free is called once even when SessionCreate
        // itself failed.
        EXPECT_EQ(fakeToolkit().count(SLOT_SESSION_FREE), frees + 1) << c.what;
        EXPECT_TRUE(fakeToolkit().liveSessions.empty()) << c.what;
        // The registry stays after a failed creation, but holds no entry.
        ASSERT_NE(state.registry, nullptr);
        EXPECT_EQ(state.registry->count, 0) << c.what;
    }
}

// Every allocation of socket creation fails in turn: each failure is a clean
// 10055 with nothing left behind but the registry, and the lower socket of a
// record that could not be registered is closed.
TEST_F(SocketRecordTest, EveryAllocationFailureIsCleanOutOfMemory) {
    // failAt is the zero-based number of the allocation that fails. If creation makes n
    // allocations, rounds 0 to n-1 fail and round n succeeds and ends the loop.
    for (int64_t failAt = 0;; ++failAt) {
        // A fresh library has no registry, so its allocation is among those that fail.
        restartLibrary();
        start();
        lower() = FakeLower{};
        // Installed after start() so that start-up's own allocations are not counted.
        AllocationWatch::install(failAt);
        SocketHandle handle = upper.socket(2, SOCKET_TYPE_STREAM, 0);
        if (handle != SOCKET_NONE) {
            EXPECT_GE(failAt, 3);  // registry, record and node at least
            EXPECT_EQ(upper.close(handle), 0);
            EXPECT_EQ(AllocationWatch::live(), 1);  // the registry lives on
            break;
        }
        EXPECT_EQ(SSLGetLastError(), WSA_E_NOBUFS) << failAt;
        EXPECT_TRUE(fakeToolkit().liveSessions.empty()) << failAt;
        // Both are 0 if the failure came before the lower socket was opened, and both 1 if it came
        // after.
        EXPECT_EQ(lower().count("socket"), lower().count("close")) << failAt;
        // 0 when the registry's own allocation failed, 1 once the registry exists.
        EXPECT_LE(AllocationWatch::live(), 1) << failAt;
        // Ends the test if creation never succeeds.
        ASSERT_LT(failAt, 20);
    }
}

TEST_F(SocketRecordTest, AHandleRegisteredTwiceFindsTheNewerRecord) {
    start();
    SocketHandle first = openSocket();
    SecureSocket *older = findSecureSocket(first);
    SecureSocket *newer = secureSocketCreate();
    ASSERT_NE(newer, nullptr);
    newer->handle = first;
    // The destroy function goes in with the record, so removing the entry also frees the record's
    // session, as the last check confirms.
    ASSERT_EQ(registryAdd(state.registry, first, newer, secureSocketDestroy), 0);
    EXPECT_EQ(findSecureSocket(first), newer);
    // Closing takes out one entry, the newest, which uncovers the older record under the same
    // handle.
    EXPECT_EQ(upper.close(first), 0);
    EXPECT_EQ(findSecureSocket(first), older);
    EXPECT_EQ(older->handle, first);
    EXPECT_EQ(registryRemove(state.registry, first), 0);
    EXPECT_EQ(registryRemove(state.registry, first), -1);
    EXPECT_TRUE(fakeToolkit().liveSessions.empty());
}

TEST_F(SocketRecordTest, DestroyClosesOnlyAnExistingLowerSocket) {
    start();
    SecureSocket *record = secureSocketCreate();
    ASSERT_NE(record, nullptr);
    // This record was never given a handle, so its session is freed without a lower close; the
    // null call after it adds no second free.
    secureSocketDestroy(record);
    secureSocketDestroy(nullptr);
    EXPECT_EQ(lower().count("close"), 0u);
    EXPECT_EQ(fakeToolkit().count(SLOT_SESSION_FREE), 1u);
}

TEST_F(SocketRecordTest, InterfaceTableFillsAGarbageTableExactly) {
    SocketInterface table;
    // An entry that SSLGetInterface failed to write would keep this pattern.
    memset(&table, 0xAB, sizeof table);
    EXPECT_EQ(SSLGetInterface(&table), &table);
    EXPECT_EQ(table.socket, secureSocket);
    EXPECT_EQ(table.connect, secureConnect);
    EXPECT_EQ(table.reserved, nullptr);
    EXPECT_EQ(table.send, secureSend);
    EXPECT_NE(table.sendAgain, nullptr);
    EXPECT_NE(table.sendAgain, table.send);
    EXPECT_EQ(table.recv, secureRecv);
    EXPECT_NE(table.recvAgain, nullptr);
    EXPECT_NE(table.recvAgain, table.recv);
    EXPECT_EQ(table.close, secureClose);
    EXPECT_EQ((void *)table.hostByName, (void *)deferredHostByName);
    EXPECT_EQ((void *)table.nameOfAddress, (void *)deferredNameOfAddress);
    EXPECT_EQ(table.afterConnect, nullptr);

    SocketInterface again;
    memset(&again, 0x5C, sizeof again);
    SSLGetInterface(&again);
    // The two tables began with different patterns, so equal bytes mean the whole table was
    // written, null entries included.
    EXPECT_EQ(memcmp(&table, &again, sizeof table), 0);
    EXPECT_EQ(SSLGetInterface(nullptr), nullptr);
    EXPECT_TRUE(fakeToolkit().calls.empty());  // needs no start-up
}

// The second send and receive entries behave as the first ones.
TEST_F(SocketRecordTest, SecondEntriesSendAndReceiveAsTheFirst) {
    start();
    SocketHandle handle = connectedSocket();
    EXPECT_EQ(upper.sendAgain(handle, "abc", 3, 0), 3);
    // Five header bytes and three of data. The literal is split so that "abc" is not read as part
    // of the hex escape, and the length is given because the header holds a zero byte.
    EXPECT_EQ(lower().sent, std::string("\x17\x03\x03\x00\x03" "abc", 8));
    fakeToolkit().onRead = [](FakeIo &io) { return io.sink("xyz"); };
    char buffer[8] = {};
    EXPECT_EQ(upper.recvAgain(handle, buffer, sizeof buffer, 0), 3);
    EXPECT_STREQ(buffer, "xyz");
    // No record has this handle, so both second entries must refuse it as the first ones do.
    EXPECT_EQ(upper.sendAgain(12345, "a", 1, 0), -1);
    EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
    EXPECT_EQ(upper.recvAgain(12345, buffer, 1, 0), -1);
    EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
}

}  // namespace
