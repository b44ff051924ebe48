// The Win32 platform layer on the system's own calls, where the library
// relies on more than passing arguments through: the shared last-error cell,
// the module's string table, the default code page, the descriptor sets and
// the connect wait's view of a socket, the window messages.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <string>

#include "platform/platform.h"
#include "platform_differences.h"
#include "socket_pairs.h"

namespace {

std::u16string loaded(void *module, uint32_t id, int32_t capacity, int32_t *length) {
    std::u16string buffer((size_t)capacity, u'?');
    *length = platform.loadString(module, id, (uint16_t *)buffer.data(), capacity);
    return std::u16string(buffer.c_str());
}

TEST(PlatformWin32, LastErrorIsPerThreadAndWinsocksToo) {
    platform.setLastError(10035);
    EXPECT_EQ(WSAGetLastError(), 10035);
    WSASetLastError(10061);
    EXPECT_EQ(platform.getLastError(), 10061);
    // Another thread starts with its own cell.  The thread is the system's
    // own, so no runtime call in between touches this thread's cell.
    struct Other {
        static DWORD WINAPI run(LPVOID seen) {
            *(int32_t *)seen = platform.getLastError();
            platform.setLastError(99);
            return 0;
        }
    };
    int32_t seenThere = -1;
    HANDLE thread = CreateThread(nullptr, 0, Other::run, &seenThere, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    int32_t seenHere = platform.getLastError();
    CloseHandle(thread);
    EXPECT_EQ(seenThere, 0);
    EXPECT_EQ(seenHere, 10061);
}

TEST(PlatformWin32, TheModuleIsFoundByNameAndServesItsStringTable) {
    for (const char *name : {"brenvale", "brenvale.dll", "BRENVALE.DLL"})
        EXPECT_NE(platform.findModule(name), nullptr) << name;
    EXPECT_EQ(platform.findModule("brenval"), nullptr);
    EXPECT_EQ(platform.findModule(nullptr), nullptr);
    void *module = platform.findModule("brenvale");
    int32_t length = 0;
    EXPECT_EQ(loaded(module, 1003, 256, &length), u"Enter Credentials");
    EXPECT_EQ(length, 17);
    EXPECT_EQ(loaded(module, 1002, 256, &length).substr(0, 9), u"Server %d");
    EXPECT_EQ(loaded(module, 1003, 4, &length), u"Ent");  // cut, terminator included
    EXPECT_EQ(length, 3);
    EXPECT_EQ(loaded(module, 1008, 8, &length), u"");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(loaded(nullptr, 1003, 8, &length), u"");
}

TEST(PlatformWin32, TextConvertsWithTheDefaultCodePage) {
    EXPECT_EQ(platform.multiByteToWide("abc", -1, nullptr, 0), 4);  // the terminator counts
    uint16_t out[4] = {};
    EXPECT_EQ(platform.multiByteToWide("abc", -1, out, 4), 4);
    EXPECT_EQ(std::u16string((const char16_t *)out), u"abc");
    EXPECT_EQ(platform.wideLength(out), 3u);
    EXPECT_EQ(platform.multiByteToWide("abc", -1, out, 2), 0);  // too small fails
    // Every byte of the ANSI code page is a character, so none is refused.
    const char high[] = "\xe9\x80";
    EXPECT_EQ(platform.multiByteToWide(high, -1, nullptr, 0), 3);
    EXPECT_EQ(platform.wideToInteger((const uint16_t *)u" -12x"), -12);
    EXPECT_EQ(platform.wideToInteger((const uint16_t *)u"8"), 8);
}

TEST(PlatformWin32, MemoryAndIdentifiers) {
    void *block = platform.allocate(0);
    EXPECT_NE(block, nullptr);
    platform.release(block);
    platform.release(nullptr);
    char bytes[6] = "abcde";
    platform.moveMemory(bytes + 1, bytes, 4);
    EXPECT_STREQ(bytes, "aabcd");
    platform.zeroMemory(bytes, 5);
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(platform.processId(), GetCurrentProcessId());
    EXPECT_EQ(platform.threadId(), GetCurrentThreadId());
    uint32_t before = platform.tickCount();
    Sleep(50);
    EXPECT_GT(platform.tickCount() - before, 0u);  // it counts; its granularity is the system's
    EXPECT_EQ(platform.htons(0x1234), 0x3412);
    EXPECT_EQ(platform.ntohl(platform.htonl(0x01020304)), 0x01020304u);
}

// A non-blocking loopback connect, waited for as connect waits: the write set
// for a listening port, the exception set for a closed one, whose SO_ERROR
// then says refused.
TEST(PlatformWin32, TheConnectWaitSeesSuccessAndRefusal) {
    ASSERT_TRUE(winsockStarted());
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(bind(listener, (sockaddr *)&address, sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, (sockaddr *)&address, &length), 0);

    for (bool listening : {true, false}) {
        if (!listening) closesocket(listener);  // the port is now closed
        SocketHandle handle = (SocketHandle)socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        uint32_t on = 1;
        ASSERT_EQ(platform.ioctlSocket(handle, IOCTL_NONBLOCKING, &on), 0);
        // Non-blocking, even a loopback connect is only started.
        EXPECT_EQ(connect((SOCKET)handle, (sockaddr *)&address, sizeof address), -1) << listening;
        EXPECT_EQ(platform.getLastError(), WSA_E_WOULDBLOCK) << listening;
        SocketSet writeSet = {}, exceptSet = {};
        TimeValue tenMs = {0, 10000};
        int32_t signalled = 0;
        for (int pass = 0; pass < 500 && signalled == 0; ++pass) {
            writeSet.count = exceptSet.count = 0;
            writeSet.handles[writeSet.count++] = handle;
            exceptSet.handles[exceptSet.count++] = handle;
            signalled = platform.select(0, nullptr, &writeSet, &exceptSet, &tenMs);
        }
        EXPECT_EQ(signalled, 1) << listening;
        EXPECT_EQ(platform.socketIsSet(handle, &writeSet) != 0, listening);
        EXPECT_EQ(platform.socketIsSet(handle, &exceptSet) != 0, !listening);
        if (!listening && runningOnWine())
            noteWineDifference("a refused loopback connect fails at once (Windows retries for "
                               "about 2 s), so the wait's length is not checked");
        char value[4] = {};
        int32_t size = 4;
        ASSERT_EQ(platform.getSocketOption(handle, SOCKET_LEVEL, SOCKET_OPTION_ERROR, value, &size), 0);
        EXPECT_EQ(*(int32_t *)value, listening ? 0 : WSA_E_CONNREFUSED);
        closeSocket(handle);
    }
    // Winsock refuses a select with no handle at all, and an unknown handle.
    TimeValue none = {0, 0};
    EXPECT_EQ(platform.select(0, nullptr, nullptr, nullptr, &none), -1);
    EXPECT_EQ(platform.getLastError(), 10022);
    uint32_t on = 1;
    EXPECT_EQ(platform.ioctlSocket(SOCKET_NONE, IOCTL_NONBLOCKING, &on), -1);
    EXPECT_EQ(platform.getLastError(), WSA_E_NOTSOCK);
}

// A pending error planted with setsockopt reads back on Windows.
TEST(PlatformWin32, APlantedPendingError) {
    SocketHandle ends[2];
    ASSERT_TRUE(openSocketPair(ends));
    int32_t code = 1100000;
    EXPECT_EQ(platform.setSocketOption(ends[0], SOCKET_LEVEL, SOCKET_OPTION_ERROR, (const char *)&code, 4), 0);
    char value[4] = {};
    int32_t size = 4;
    ASSERT_EQ(platform.getSocketOption(ends[0], SOCKET_LEVEL, SOCKET_OPTION_ERROR, value, &size), 0);
    if (pendingErrorsAreKept()) {
        EXPECT_EQ(*(int32_t *)value, code);
        // With no socket the store fails, as error reporting expects.
        EXPECT_EQ(platform.setSocketOption(SOCKET_NONE, SOCKET_LEVEL, SOCKET_OPTION_ERROR,
                                           (const char *)&code, 4), -1);
        EXPECT_EQ(platform.getLastError(), WSA_E_NOTSOCK);
    } else {
        noteWineDifference("setsockopt(SO_ERROR) is accepted and not stored, even without a "
                           "socket; the call's success is all that is checked");
        EXPECT_EQ(*(int32_t *)value, 0);
    }
    closeSocket(ends[0]);
    closeSocket(ends[1]);
}

// The thread's messages as the connect wait pumps them: found once, removed.
TEST(PlatformWin32, ThreadMessagesArePeekedWithRemoval) {
    PlatformMessage message = {};
    while (platform.peekMessage(&message)) {
    }
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 7, 11, 22));
    ASSERT_EQ(platform.peekMessage(&message), 1);
    EXPECT_EQ(message.window, nullptr);
    EXPECT_EQ(message.message, (uint32_t)WM_APP + 7);
    EXPECT_EQ(message.wParam, 11u);
    EXPECT_EQ(message.lParam, 22);
    platform.translateMessage(&message);
    EXPECT_EQ(platform.dispatchMessage(&message), 0);  // a thread message has no window procedure
    EXPECT_EQ(platform.peekMessage(&message), 0);
}

}  // namespace
