// The POSIX stand-in: last error per thread, pending socket errors, select
// over Winsock sets, the non-blocking switch and text conversion.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "brenvale_posix.h"
#include "library_fixture.h"
#include "socket/error_report.h"

namespace {

// Owns two connected local stream sockets for one test. The destructor forgets pending errors
// before closing, because the system reuses descriptor numbers and a leftover error would turn up
// on a later socket.
struct SocketPair {
    int fd[2];
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair() {
        posixForgetSocket(fd[0]);
        posixForgetSocket(fd[1]);
        close(fd[0]);
        close(fd[1]);
    }
};

int32_t pendingError(SocketHandle handle) {
    char value[4] = {};
    int32_t length = 4;
    if (posixGetSocketOption(handle, SOCKET_LEVEL, SOCKET_OPTION_ERROR, value, &length) != 0)
        return -12345;
    // The option value is put together low byte first: 1100000 arrives as E0 C8 10 00. The top
    // byte is widened to unsigned before its shift, which could otherwise reach the sign bit.
    return (int32_t)((uint8_t)value[0] | (uint8_t)value[1] << 8 | (uint8_t)value[2] << 16 |
                     (uint32_t)(uint8_t)value[3] << 24);
}

TEST(PosixPlatform, LastErrorBelongsToTheThread) {
    posixSetLastError(10035);
    int32_t seenThere = -1;
    std::thread other([&] {
        seenThere = posixGetLastError();
        posixSetLastError(99);
    });
    // seenThere is written by the other thread without a lock, so it may be read only after the
    // join.
    other.join();
    EXPECT_EQ(seenThere, 0);
    EXPECT_EQ(posixGetLastError(), 10035);
}

TEST(PosixPlatform, PendingErrorIsReadOnceThenTheKernelsValue) {
    SocketPair pair;
    ReportError(pair.fd[0], 1100000, REPORT_BOTH);
    EXPECT_EQ(posixGetLastError(), 1100000);
    EXPECT_EQ(pendingError(pair.fd[0]), 1100000);
    EXPECT_EQ(pendingError(pair.fd[0]), 0);
    EXPECT_EQ(pendingError(pair.fd[1]), 0);
}

TEST(PosixPlatform, ReportToAMissingSocketStillSetsTheThreadsError) {
    ReportError(-1, 10055, REPORT_BOTH);
    EXPECT_EQ(posixGetLastError(), 10055);
    // 7 is a marker: it shows that the next report changes the thread's error, and that the value
    // left is 10038 and not the reported 10044.
    posixSetLastError(7);
    ReportError(-1, 10044, REPORT_SOCKET_ERROR);
    EXPECT_EQ(posixGetLastError(), 10038);  // the failing store leaves its own error
    EXPECT_EQ(pendingError(-1), -12345);
}

TEST(PosixPlatform, ForgottenSocketStartsClean) {
    SocketPair pair;
    ReportError(pair.fd[1], 42, REPORT_SOCKET_ERROR);
    posixForgetSocket(pair.fd[1]);
    EXPECT_EQ(pendingError(pair.fd[1]), 0);
}

TEST(PosixPlatform, SelectRewritesSetsToTheReadyHandles) {
    SocketPair pair;
    SocketSet readSet{}, writeSet{};
    readSet.count = 2;
    readSet.handles[0] = pair.fd[0];
    readSet.handles[1] = pair.fd[1];
    writeSet.count = 1;
    writeSet.handles[0] = pair.fd[0];
    TimeValue wait{0, 10000};
    ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
    // fd[0] counts twice, once readable for the byte just written and once writable, which makes
    // 2. fd[1] has received nothing and drops out of the read set.
    EXPECT_EQ(posixSelect(0, &readSet, &writeSet, nullptr, &wait), 2);
    EXPECT_EQ(readSet.count, 1u);
    EXPECT_EQ(readSet.handles[0], pair.fd[0]);
    EXPECT_TRUE(posixSocketIsSet(pair.fd[0], &writeSet));
    EXPECT_FALSE(posixSocketIsSet(pair.fd[1], &readSet));
}

TEST(PosixPlatform, SelectTimesOutWithZeroAndRefusesBadSets) {
    SocketPair pair;
    SocketSet readSet{};
    readSet.count = 1;
    readSet.handles[0] = pair.fd[0];
    TimeValue wait{0, 10000};
    EXPECT_EQ(posixSelect(0, &readSet, nullptr, nullptr, &wait), 0);
    EXPECT_EQ(readSet.count, 0u);
    SocketSet tooMany{};
    tooMany.count = 65;
    EXPECT_EQ(posixSelect(0, &tooMany, nullptr, nullptr, &wait), -1);
    EXPECT_EQ(posixSelect(0, nullptr, nullptr, nullptr, &wait), -1);
}

TEST(PosixPlatform, NonBlockingSwitch) {
    SocketPair pair;
    uint32_t on = 1;
    EXPECT_EQ(posixIoctlSocket(pair.fd[0], IOCTL_NONBLOCKING, &on), 0);
    char byte;
    // Nothing was written to the other end, so a socket still in blocking mode would hang the test
    // here.
    EXPECT_EQ(read(pair.fd[0], &byte, 1), -1);  // would block
    EXPECT_EQ(posixIoctlSocket(-1, IOCTL_NONBLOCKING, &on), -1);
    EXPECT_EQ(posixGetLastError(), 10038);
    EXPECT_EQ(posixIoctlSocket(pair.fd[0], 0x1234, &on), -1);
}

TEST(PosixPlatform, Utf8BecomesUtf16) {
    struct Case {
        const char *text;
        std::u16string wide;
    } cases[] = {
        {"", u""},
        {"OK", u"OK"},
        {"caf\xC3\xA9", u"caf\u00e9"},
        {"\xE2\x82\xAC", u"\u20ac"},
        {"\xF0\x9F\x94\x91", u"\U0001F511"},
        {"a\xFF" "b", u"a\uFFFD" "b"},     // a stray byte stands for U+FFFD
        {"\xE2\x82", u"\uFFFD\uFFFD"},     // a cut sequence too
    };
    for (const Case &c : cases) {
        // The sizing call, with no buffer, counts UTF-16 units plus the terminator: the five bytes
        // of the caf text need 5, and the four-byte character needs 3, as it becomes a surrogate
        // pair.
        int32_t needed = posixMultiByteToWide(c.text, -1, nullptr, 0);
        ASSERT_EQ(needed, (int32_t)c.wide.size() + 1) << c.text;
        // Filled with question marks so that the closing zero checked below must have been written
        // by the conversion.
        std::u16string out(needed, u'?');
        EXPECT_EQ(posixMultiByteToWide(c.text, -1, (uint16_t *)out.data(), needed), needed);
        EXPECT_EQ(out.substr(0, needed - 1), c.wide) << c.text;
        EXPECT_EQ(out[needed - 1], 0);
        EXPECT_EQ(posixWideLength((const uint16_t *)out.data()), (uint32_t)c.wide.size());
    }
    uint16_t small[2];
    EXPECT_EQ(posixMultiByteToWide("abc", -1, small, 2), 0);  // too small fails
}

TEST(PosixPlatform, WideDecimalText) {
    EXPECT_EQ(posixWideToInteger((const uint16_t *)u"8"), 8);
    // A leading blank and a sign are accepted and reading stops at the first character that is no
    // digit; with no digit at all the result is 0.
    EXPECT_EQ(posixWideToInteger((const uint16_t *)u" -12x"), -12);
    EXPECT_EQ(posixWideToInteger((const uint16_t *)u"x"), 0);
}

}  // namespace
