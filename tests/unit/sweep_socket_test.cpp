// Socket creation and the receive buffer's growth with each of their
// allocations failing in turn.
#include <string>

#include "socket/registry.h"
#include "socket/secure_socket.h"
#include "socket/socket_ops.h"
#include "sweep_allocation.h"

namespace {

constexpr SocketHandle LOWER_HANDLE = 21;
int opened = 0;
int closed = 0;

SocketHandle BV_CALL lowerSocket(int32_t, int32_t, int32_t) {
    ++opened;
    return LOWER_HANDLE;
}
int32_t BV_CALL lowerClose(SocketHandle) {
    ++closed;
    return 0;
}

class SocketSweep : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        opened = closed = 0;
        SocketInterface lower = {};
        lower.socket = lowerSocket;
        lower.close = lowerClose;
        SSLSetLowerInterface(&lower);
        start();
    }
    int64_t registryBlocks() const { return state.registry != nullptr ? 1 : 0; }
};

TEST_F(SocketSweep, FailedCreationLeavesNoRecordSessionOrLowerSocket) {
    SocketHandle handle = 0;
    sweepAllocations(
        [&] {
            platform.setLastError(0);
            handle = secureSocket(2, 1, 0);
        },
        [&](int64_t n) {
            EXPECT_EQ(handle, SOCKET_NONE) << "allocation " << n;
            EXPECT_EQ(platform.getLastError(), WSA_E_NOBUFS) << "allocation " << n;
            EXPECT_EQ(findSecureSocket(LOWER_HANDLE), nullptr);
            // Only the registry, once made, outlives a failed call.
            EXPECT_EQ(AllocationWatch::live(), registryBlocks()) << "allocation " << n;
            EXPECT_TRUE(fakeToolkit().liveSessions.empty());
            EXPECT_EQ(opened, closed) << "a lower socket opened for the record is closed";
        });
    ASSERT_EQ(handle, LOWER_HANDLE);
    EXPECT_NE(findSecureSocket(handle), nullptr);
    EXPECT_EQ(state.registry->count, 1);
    EXPECT_EQ(secureClose(handle), 0);
    EXPECT_EQ(findSecureSocket(handle), nullptr);
    EXPECT_TRUE(fakeToolkit().liveSessions.empty());
    EXPECT_EQ(opened, closed);
}

// One Read delivers two chunks to a receive of 8 bytes: the first, too big
// for the host's buffer, makes the receive buffer, the second grows it
// behind 10 unread bytes.  Whichever allocation fails, what the buffer
// accepted reaches the host in order and nothing else stays allocated.
TEST_F(SocketSweep, FailedGrowthKeepsTheBytesAlreadyAccepted) {
    const std::string first = "0123456789", second = "abcdefghijklmnopqrst";
    constexpr int32_t ROOM = 8;
    SocketHandle handle = SOCKET_NONE;
    int32_t result = 0;
    char buffer[64] = {};
    fakeToolkit().onRead = [&](FakeIo &io) {
        int32_t status = io.sink(first);
        if (status == 0) status = io.sink(second);
        return status;
    };
    int64_t used = sweepAllocations(
        [&] {
            platform.setLastError(0);
            result = secureRecv(handle, buffer, ROOM, 0);
        },
        [&](int64_t n) {
            SecureSocket *record = findSecureSocket(handle);
            ASSERT_NE(record, nullptr);
            if (n == 0) {
                // No buffer at all: the toolkit's failure, nothing to deliver.
                EXPECT_EQ(result, -1);
                EXPECT_EQ(platform.getLastError(), ERR_TOOLKIT_BASE + TK_OUT_OF_MEMORY);
                EXPECT_EQ(record->recvBuffer, nullptr);
            } else {
                // The old buffer stayed: its bytes come first, the failure after.
                EXPECT_EQ(result, ROOM) << "allocation " << n;
                EXPECT_EQ(record->recvCapacity, first.size());
                EXPECT_EQ(secureRecv(handle, buffer + ROOM, sizeof buffer - ROOM, 0),
                          (int32_t)first.size() - ROOM);
                EXPECT_EQ(std::string(buffer, first.size()), first);
                EXPECT_EQ(record->recvRead, record->recvWrite);
            }
            EXPECT_EQ(AllocationWatch::live(), record->recvBuffer != nullptr ? 1 : 0);
            secureClose(handle);
            EXPECT_EQ(AllocationWatch::live(), 0) << "close releases the buffer";
        },
        [&] { handle = secureSocket(2, 1, 0); });
    EXPECT_EQ(used, 2);
    ASSERT_EQ(result, ROOM);
    SecureSocket *record = findSecureSocket(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->recvCapacity, first.size() + second.size());
    ASSERT_EQ(secureRecv(handle, buffer + ROOM, sizeof buffer - ROOM, 0),
              (int32_t)(first.size() + second.size()) - ROOM);
    EXPECT_EQ(std::string(buffer, first.size() + second.size()), first + second);
    EXPECT_EQ(secureClose(handle), 0);
    EXPECT_EQ(AllocationWatch::live(), 0);
}

}  // namespace
