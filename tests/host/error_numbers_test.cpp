// Winsock numbers as hosts read them: the one errno mapping (the stand-in's
// and the lower interface's) and the meanings every host can print.
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "brenvale_host.h"
#include "brenvale_posix.h"
#include "brenvale_toolkit.h"

namespace {

bool meansWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

TEST(ErrnoToWinsock, MapsByNameNotByNumber) {
    struct Case {
        int error;
        int32_t want;
    } cases[] = {
        {0, 0},
        {EAGAIN, WSA_E_WOULDBLOCK},
        {EINPROGRESS, WSA_E_WOULDBLOCK},
        {ENOTCONN, WSA_E_NOTCONN},     // 107 on Linux: 10000 + errno would give 10107
        {EDEADLK, WSA_E_NETDOWN},      // 35 on Linux: 10000 + errno would give 10035
        {EBADF, WSA_E_NOTSOCK},
        {EPIPE, WSA_E_SHUTDOWN},
        {ECONNREFUSED, WSA_E_CONNREFUSED},
        {ENOMEM, WSA_E_NOBUFS},
        {EIO, WSA_E_NETDOWN},
    };
    for (const Case &c : cases) EXPECT_EQ(posixWinsockFromErrno(c.error), c.want) << c.error;
}

// No errno a failing call can leave turns into a number a caller retries on,
// and whatever it turns into has a meaning to print.
TEST(ErrnoToWinsock, OnlyWouldBlockErrnosGiveWouldBlockAndEveryResultHasAMeaning) {
    for (int error = 1; error < 256; ++error) {
        int32_t code = posixWinsockFromErrno(error);
        EXPECT_EQ(code == WSA_E_WOULDBLOCK, meansWouldBlock(error)) << error;
        EXPECT_STRNE(brenvaleErrorText(code), "unexpected failure") << error << " -> " << code;
    }
}

// The lower interface reports through the same mapping: a receive on a
// socket that was never connected is ENOTCONN, which Winsock calls 10057.
TEST(ErrnoToWinsock, LowerReceiveOnAnUnconnectedSocketIsNotConnected) {
    const SocketInterface &lower = *hostLowerInterface();
    SocketHandle handle = lower.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    ASSERT_NE(handle, SOCKET_NONE);
    char byte = 0;
    EXPECT_EQ(lower.recv(handle, &byte, 1, 0), -1);
    EXPECT_EQ(posixGetLastError(), WSA_E_NOTCONN);
    lower.close(handle);
}

TEST(ErrorText, NamesLibraryToolkitAndWinsockCodes) {
    struct Case {
        int32_t code;
        const char *contains;
    } cases[] = {
        {WSA_E_WOULDBLOCK, "would block"},
        {WSA_E_INTR, "closed while it ran"},
        {WSA_HOST_NOT_FOUND, "not known"},
        {ERR_GATEWAY_LOOKUP, "no address"},
        {ERR_CONNECTION_FAILED, "refused"},
        {ERR_TOOLKIT_BASE + TK_NAME_MISMATCH, "another name"},
        {ERR_TOOLKIT_BASE + TK_TRANSPORT_FAILED, "did not answer in time"},
        {ERR_TOOLKIT_BASE + 62, "connect again"},
        {ERR_TOOLKIT_BASE + 58, "not trusted"},
        {ERR_TOOLKIT_BASE + 99, "the TLS toolkit failed"},
        {ERR_TOOLKIT_BASE, "unexpected failure"},  // status 0 is no failure
        {0, "no error"},
        {-1, "unexpected failure"},
        {WSA_E_INPROGRESS, "in progress"},
        {10066, "unexpected failure"},  // a Winsock number the tables do not have
    };
    for (const Case &c : cases)
        EXPECT_NE(std::string(brenvaleErrorText(c.code)).find(c.contains), std::string::npos)
            << c.code << ": " << brenvaleErrorText(c.code);
}

}  // namespace
