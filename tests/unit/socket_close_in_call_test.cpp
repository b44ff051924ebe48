// A close of the socket from inside a call in progress on it: from the idle
// routine, from a window message that connect pumps while it waits, from the
// credential dialog.  The close takes effect at once, the call in progress
// ends with -1 and 10004, and the record goes when that call returns.
#include <stdlib.h>

#include <functional>
#include <string>
#include <tuple>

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

// A connect, send or receive from the idle routine on the socket whose call
// is waiting there: the toolkit's session is inside that call, so the nested
// one is refused at once with 10036 and reaches neither the toolkit nor the
// lower socket; the call in progress then ends as if nothing had happened.
struct NestedScene {
    SocketHandle target = SOCKET_NONE;  // the nested call is made once, on it
    std::function<int32_t(SocketHandle)> nested;
    std::function<void()> endWait;  // what then ends the outer call's wait
    int32_t result = 99;
    int32_t error = 0;
    size_t callsDuring = 0;  // toolkit and lower calls the nested call made
};
NestedScene scene;

int32_t BV_CALL nestingIdle(int32_t) {
    if (scene.target == SOCKET_NONE) return 0;
    SocketHandle handle = scene.target;
    scene.target = SOCKET_NONE;
    size_t before = fakeToolkit().calls.size() + lower().calls.size();
    scene.result = scene.nested(handle);
    scene.error = SSLGetLastError();
    scene.callsDuring = fakeToolkit().calls.size() + lower().calls.size() - before;
    scene.endWait();
    return 0;
}

SocketInterface upperTable() {
    SocketInterface upper{};
    SSLGetInterface(&upper);
    return upper;
}

std::string received(const char *buffer, int32_t got) {
    return got > 0 ? std::string(buffer, (size_t)got) : "result " + std::to_string(got);
}

struct Outer {
    const char *name;
    bool connected;  // the outer call runs on a connected socket
    // Scripts the toolkit and the lower socket, makes the call; its outcome.
    std::string (*call)(SocketHandle handle);
    std::string outcome;
};

const Outer OUTERS[] = {
    {"Receive", true,
     [](SocketHandle handle) {
         fakeToolkit().onRead = [](FakeIo &io) {
             if (io.sink("first") != 0) return -99;
             if (int32_t status = io.readUntilData()) return status;
             return io.sink("second") != 0 ? -99 : 0;
         };
         scene.endWait = [] { lower().incoming.push_back(bytes("x")); };
         char buffer[64];
         return received(buffer, upperTable().recv(handle, buffer, sizeof buffer, 0));
     },
     "firstsecond"},
    {"Send", true,
     [](SocketHandle handle) {
         lower().sendErrors = {WSA_E_WOULDBLOCK};
         scene.endWait = [] {};
         int32_t sent = upperTable().send(handle, "payload", 7, 0);
         bool whole = lower().sent.find("payload") != std::string::npos;
         return std::to_string(sent) + (whole ? " sent" : " lost");
     },
     "7 sent"},
    {"Connect", false,
     [](SocketHandle handle) {
         fakeToolkit().onHandshake = [](FakeIo &io) {
             if (int32_t status = io.writeRecord(22, "client hello")) return status;
             return io.readUntilData();
         };
         scene.endWait = [] { lower().incoming.push_back(bytes("\x16\x03\x03hello")); };
         SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 443);
         return std::to_string(upperTable().connect(handle, &to, 16));
     },
     "0"},
};

struct Inner {
    const char *name;
    int32_t (*call)(SocketHandle handle);
};

const Inner INNERS[] = {
    {"Send", [](SocketHandle handle) { return upperTable().send(handle, "nested", 6, 0); }},
    {"Receive",
     [](SocketHandle handle) {
         char buffer[64];
         return upperTable().recv(handle, buffer, sizeof buffer, 0);
     }},
    {"Connect",
     [](SocketHandle handle) {
         SocketAddressIn to = destination(ipv4(10, 9, 9, 9), 443);
         return upperTable().connect(handle, &to, 16);
     }},
};

void PrintTo(const Outer &outer, std::ostream *out) { *out << outer.name; }
void PrintTo(const Inner &inner, std::ostream *out) { *out << inner.name; }

class NestedCall : public SocketTest,
                   public ::testing::WithParamInterface<std::tuple<Outer, Inner>> {};

TEST_P(NestedCall, IsRefusedAndTheOuterCallGoesOnUnharmed) {
    const Outer &outer = std::get<0>(GetParam());
    const Inner &inner = std::get<1>(GetParam());
    scene = NestedScene{};
    start(5000, nestingIdle);
    SocketHandle handle = SOCKET_NONE;
    if (outer.connected) {
        handle = connectedSocket();
    } else {
        setGateway("!");
        handle = openSocket();
    }
    scene.target = handle;
    scene.nested = inner.call;
    EXPECT_EQ(outer.call(handle), outer.outcome);
    ASSERT_EQ(scene.target, SOCKET_NONE) << "the idle routine never ran";
    EXPECT_EQ(scene.result, -1);
    EXPECT_EQ(scene.error, WSA_E_INPROGRESS);
    EXPECT_EQ(scene.callsDuring, 0u) << "the nested call reached the toolkit or the lower socket";
    // The socket is whole afterwards: it sends, receives and closes as usual.
    fakeToolkit().onRead = [](FakeIo &io) { return io.sink("later") != 0 ? -99 : 0; };
    EXPECT_EQ(upper.send(handle, "after", 5, 0), 5);
    char buffer[16];
    EXPECT_EQ(received(buffer, upper.recv(handle, buffer, sizeof buffer, 0)), "later");
    fakeToolkit().onRead = nullptr;
    fakeToolkit().result[SLOT_READ] = TK_CLOSE_ALERT;  // the peer's alert ends close's drain
    EXPECT_EQ(upper.close(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NestedCall,
                         ::testing::Combine(::testing::ValuesIn(OUTERS), ::testing::ValuesIn(INNERS)),
                         [](const ::testing::TestParamInfo<std::tuple<Outer, Inner>> &info) {
                             return std::string(std::get<1>(info.param).name) + "In" +
                                    std::get<0>(info.param).name;
                         });

// Calls on another socket from the same wait work as ever.
class NestedCallOnAnotherSocket : public SocketTest {};

TEST_F(NestedCallOnAnotherSocket, Works) {
    scene = NestedScene{};
    start(5000, nestingIdle);
    SocketHandle waiting = connectedSocket();
    SocketHandle other = connectedSocket();
    SecureSocket *otherRecord = findSecureSocket(other);
    fakeToolkit().onRead = [otherRecord](FakeIo &io) {
        if (io.record == otherRecord) return io.sink("other's") != 0 ? -99 : 0;
        if (int32_t status = io.readUntilData()) return status;
        return io.sink("waiting's") != 0 ? -99 : 0;
    };
    std::string nestedGot;
    scene.target = waiting;
    scene.nested = [other, &nestedGot](SocketHandle) {
        char buffer[64];
        nestedGot = received(buffer, upperTable().recv(other, buffer, sizeof buffer, 0));
        return upperTable().send(other, "nested", 6, 0);
    };
    scene.endWait = [] { lower().incoming.push_back(bytes("x")); };
    char buffer[64];
    EXPECT_EQ(received(buffer, upper.recv(waiting, buffer, sizeof buffer, 0)), "waiting's");
    EXPECT_EQ(nestedGot, "other's");
    EXPECT_EQ(scene.result, 6);
    EXPECT_NE(lower().sent.find("nested"), std::string::npos);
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
