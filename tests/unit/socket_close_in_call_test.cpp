// A close of the socket from inside a call in progress on it: from the idle
// routine, from a window message that connect pumps while it waits, from the
// credential dialog.  The close takes effect at once, the call in progress
// ends with -1 and 10004, and the record goes when that call returns.
#include <stdlib.h>

#include <functional>
#include <string>

#include "socket/registry.h"
#include "socket_fixture.h"

namespace {

// What the host's callback does: close `target` once, and note what it saw.
struct HostClose {
    SocketHandle target = SOCKET_NONE;
    int32_t result = 99;           // of the close
    size_t sessionsAfter = 0;      // toolkit sessions still live right after it
    size_t lowerCallsAfter = 0;    // lower calls made up to the end of it
    int32_t laterCall = 0;         // a send on the handle after it
    int32_t laterCallError = 0;
};
HostClose hostClose;

void closeFromCallback() {
    if (hostClose.target == SOCKET_NONE) return;
    SocketHandle handle = hostClose.target;
    hostClose.target = SOCKET_NONE;
    SocketInterface upper{};
    SSLGetInterface(&upper);
    hostClose.result = upper.close(handle);
    hostClose.sessionsAfter = fakeToolkit().liveSessions.size();
    hostClose.laterCall = upper.send(handle, "x", 1, 0);
    hostClose.laterCallError = SSLGetLastError();
    hostClose.lowerCallsAfter = lower().calls.size();
}

int32_t BV_CALL closingIdle(int32_t) {
    closeFromCallback();
    return 0;
}

// One pending window message, whose window procedure closes the socket.
bool messagePending = false;
size_t selects = 0;
int32_t oneMessage(PlatformMessage *message) {
    *message = PlatformMessage{};
    bool had = messagePending;
    messagePending = false;
    return had ? 1 : 0;
}
intptr_t closingWindowProcedure(const PlatformMessage *) {
    closeFromCallback();
    return 0;
}
int32_t countingSelect(int32_t, SocketSet *, SocketSet *, SocketSet *, const TimeValue *) {
    ++selects;
    return 1;
}

// The credential dialog: the user's Cancel button closes the socket.
intptr_t closingDialog(void *, const void *, void *, DialogProc, intptr_t) {
    closeFromCallback();
    return 2;  // IDCANCEL
}
WideChar *BV_CALL answerBlock(uint32_t characters) {
    return (WideChar *)calloc(characters, sizeof(WideChar));
}

// The handshake as a real one runs: a record out, then a wait for the answer.
int32_t helloThenWait(FakeIo &io) {
    if (int32_t status = io.writeRecord(22, "client hello")) return status;
    return io.readUntilData();
}

class CloseInCall;
struct Case {
    const char *name;
    // Sets the scene on a socket and makes the call whose wait closes it.
    std::function<int32_t(CloseInCall &, SocketHandle *)> call;
};

class CloseInCall : public SocketTest, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        SocketTest::SetUp();
        hostClose = HostClose{};
        messagePending = false;
        selects = 0;
        start(5000, closingIdle);
    }

  public:
    SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 443);

    SocketHandle socketToConnect() {
        setGateway("!");
        return openSocket();
    }
    using SocketTest::connectedSocket;
    using SocketTest::upper;
};

const Case CASES[] = {
    {"ConnectFromTheIdleRoutineInTheHandshake",
     [](CloseInCall &t, SocketHandle *handle) {
         *handle = t.socketToConnect();
         fakeToolkit().onHandshake = helloThenWait;
         hostClose.target = *handle;
         return t.upper.connect(*handle, &t.to, 16);
     }},
    {"ConnectFromAWindowMessageInTheConnectWait",
     [](CloseInCall &t, SocketHandle *handle) {
         *handle = t.socketToConnect();
         lower().connectError = WSA_E_WOULDBLOCK;  // in progress
         platform.peekMessage = oneMessage;
         platform.dispatchMessage = closingWindowProcedure;
         platform.select = countingSelect;
         messagePending = true;
         hostClose.target = *handle;
         int32_t result = t.upper.connect(*handle, &t.to, 16);
         EXPECT_EQ(selects, 0u) << "no select on the closed handle";
         EXPECT_EQ(fakeToolkit().count(SLOT_HANDSHAKE), 0u);
         return result;
     }},
    {"ConnectFromTheCredentialDialogInTheHandshake",
     [](CloseInCall &t, SocketHandle *handle) {
         *handle = t.socketToConnect();
         platform.dialogBoxIndirect = closingDialog;
         fakeToolkit().onHandshake = [](FakeIo &io) {
             if (int32_t status = io.writeRecord(22, "client hello")) return status;
             CredentialItem items[] = {{CRED_PASSWORD_ASK, (const WideChar *)u"Password", nullptr}};
             fakeToolkit().prompt((const WideChar *)u"relay asks", 1, items, answerBlock);
             free(items[0].answer);
             return io.writeRecord(22, "credentials");  // goes on, as a toolkit does
         };
         hostClose.target = *handle;
         return t.upper.connect(*handle, &t.to, 16);
     }},
    {"SendFromTheIdleRoutine",
     [](CloseInCall &t, SocketHandle *handle) {
         *handle = t.connectedSocket();
         lower().sendErrors = {WSA_E_WOULDBLOCK};
         hostClose.target = *handle;
         return t.upper.send(*handle, "payload", 7, 0);
     }},
    {"ReceiveFromTheIdleRoutine",
     [](CloseInCall &t, SocketHandle *handle) {
         *handle = t.connectedSocket();
         fakeToolkit().onRead = [](FakeIo &io) { return io.readUntilData(); };
         hostClose.target = *handle;
         char buffer[16];
         return t.upper.recv(*handle, buffer, sizeof buffer, 0);
     }},
    // The outer close's alert went out; its drain is cut short, which it
    // reports like any other call that a close interrupted.
    {"CloseFromTheIdleRoutineWhileItDrains",
     [](CloseInCall &t, SocketHandle *handle) {
         *handle = t.connectedSocket();
         fakeToolkit().onRead = [](FakeIo &io) { return io.readUntilData(); };
         hostClose.target = *handle;
         return t.upper.close(*handle);
     }},
};

TEST_P(CloseInCall, TakesEffectAtOnceAndTheCallEndsWithInterrupted) {
    SocketHandle handle = SOCKET_NONE;
    int32_t result = GetParam().call(*this, &handle);
    ASSERT_NE(hostClose.result, 99) << "the callback never closed the socket";

    EXPECT_EQ(result, -1);
    EXPECT_EQ(SSLGetLastError(), WSA_E_INTR);
    // The close itself: the lower socket closed once, the handle unknown at once,
    // the record (and its session) still there for the call that used it.
    EXPECT_EQ(hostClose.result, 0);
    EXPECT_EQ(lower().count("close"), 1u);
    EXPECT_EQ(hostClose.laterCall, -1);
    EXPECT_EQ(hostClose.laterCallError, WSA_E_NOTSOCK);
    EXPECT_EQ(hostClose.sessionsAfter, 1u);
    // Nothing went to the closed handle after it.
    EXPECT_EQ(lower().calls.size(), hostClose.lowerCallsAfter);
    // Released when the call returned.
    EXPECT_TRUE(fakeToolkit().liveSessions.empty());
    EXPECT_EQ(state.registry->count, 0);
    EXPECT_EQ(findSecureSocket(handle), nullptr);
    EXPECT_EQ(upper.close(handle), -1);
    EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseInCall, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// A receive nested in a wait of another on the same socket, from the idle
// routine: it gets the bytes the outer receive had already taken, and the
// outer one what came after, so the host sees them in order.
SocketHandle nestedTarget = SOCKET_NONE;
std::string nestedGot;
int32_t BV_CALL receivingIdle(int32_t) {
    if (nestedTarget == SOCKET_NONE) return 0;
    SocketHandle handle = nestedTarget;
    nestedTarget = SOCKET_NONE;
    SocketInterface upper{};
    SSLGetInterface(&upper);
    char buffer[64];
    int32_t got = upper.recv(handle, buffer, sizeof buffer, 0);
    nestedGot = got > 0 ? std::string(buffer, (size_t)got) : "result " + std::to_string(got);
    lower().incoming.push_back(bytes("x"));  // ends the outer receive's wait
    return 0;
}

class NestedReceive : public SocketTest {};

TEST_F(NestedReceive, GetsTheOuterReceivesBytesFirst) {
    start(5000, receivingIdle);
    SocketHandle handle = connectedSocket();
    int reads = 0;
    fakeToolkit().onRead = [&reads](FakeIo &io) {
        if (++reads > 1) return io.sink("overtaking") != 0 ? -99 : 0;  // a nested Read
        if (io.sink("first") != 0) return -99;
        if (int32_t status = io.readUntilData()) return status;
        return io.sink("second") != 0 ? -99 : 0;
    };
    nestedTarget = handle;
    char buffer[64];
    int32_t got = upper.recv(handle, buffer, sizeof buffer, 0);
    EXPECT_EQ(nestedGot, "first");
    EXPECT_EQ(got > 0 ? std::string(buffer, (size_t)got) : "result " + std::to_string(got),
              "second");
    EXPECT_EQ(reads, 1);
}

class CloseInCallRelease : public SocketTest {};

// The buffers of a record closed under a call go with it.
TEST_F(CloseInCallRelease, ReceiveBufferGoesWithTheRecord) {
    hostClose = HostClose{};
    start(5000, closingIdle);
    SocketHandle handle = connectedSocket();
    AllocationWatch::install();
    int reads = 0;
    fakeToolkit().onRead = [&reads](FakeIo &io) {
        if (reads++ == 0) return io.sink("first bytes");  // a receive buffer now exists
        return io.readUntilData();
    };
    // Taken in two parts, so the bytes that did not fit made a receive buffer.
    char buffer[16];
    ASSERT_EQ(upper.recv(handle, buffer, 4, 0), 4);
    ASSERT_EQ(upper.recv(handle, buffer, sizeof buffer, 0), 7);
    ASSERT_EQ(AllocationWatch::live(), 1);
    hostClose.target = handle;
    EXPECT_EQ(upper.recv(handle, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(SSLGetLastError(), WSA_E_INTR);
    EXPECT_EQ(AllocationWatch::live(), 0);
    EXPECT_TRUE(fakeToolkit().liveSessions.empty());
}

}  // namespace
