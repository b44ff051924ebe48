// Connect through the upper interface: the three gateway modes, pseudo
// addresses, the in-progress wait, the error mapping and rekeying.

#include "names/name_table.h"
#include "socket/registry.h"
#include "support/text.h"
#include "socket_fixture.h"

namespace {

// Drives connect through the upper interface against a fake lower socket layer and a fake toolkit,
// then checks what each was asked to do. A test starts the library, chooses a gateway, opens a
// socket and connects it; the fakes log their calls, and errors are read back both as the last
// error and as the socket's pending error. Tables of cases share one started library, so fake
// results, hooks and call logs carry over from row to row unless a loop resets them or compares
// with a count taken before.
class SocketConnectTest : public SocketTest {
  protected:
    // Records the name "www.example" as pseudo address 0.0.0.1.
    void recordName(const char *name = "www.example") {
        // A failed assertion here leaves only this helper; the calling test goes on.
        HostEntry *entry = upper.hostByName(name);
        ASSERT_NE(entry, nullptr);
    }
};

// Logged addresses are in network order, while ipv4() values and the tables are compared in host
// order.
uint32_t addressOf(const SocketAddressIn &address) { return platform.ntohl(address.address); }
uint16_t portOf(const SocketAddressIn &address) { return platform.ntohs(address.port); }

TEST_F(SocketConnectTest, UnknownHandleTouchesNothing) {
    start();
    SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 80);
    // Counted after start, so that only calls made by the refused connect would show as a
    // difference.
    size_t toolkitCalls = fakeToolkit().calls.size();
    EXPECT_EQ(upper.connect(4242, &to, 16), -1);
    EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
    EXPECT_EQ(fakeToolkit().calls.size(), toolkitCalls);
    EXPECT_TRUE(lower().calls.empty());
}

TEST_F(SocketConnectTest, PeerPortAndHandshakeOfEachMode) {
    // The lookup hook hands out pointers into these two entries, so they must outlive the loop.
    OneAddressEntry gatewayEntry(ipv4(10, 9, 9, 9));
    OneAddressEntry namedEntry(ipv4(172, 16, 0, 7));
    struct Case {
        const char *what;
        const char *gateway;
        uint16_t gatewayPort;
        uint32_t to;
        uint16_t toPort;
        std::vector<std::string> lookups;
        uint32_t peer;
        uint16_t peerPort;
        int handshakeSlot;
        std::string host;  // HandshakeToDestination only
    } cases[] = {
        {.what = "direct", .gateway = "!", .gatewayPort = 443, .to = ipv4(10, 1, 2, 3),
         .toPort = 80, .lookups = {}, .peer = ipv4(10, 1, 2, 3), .peerPort = 80,
         .handshakeSlot = SLOT_HANDSHAKE, .host = ""},
        {.what = "gateway port", .gateway = "*", .gatewayPort = 443, .to = ipv4(192, 168, 1, 20),
         .toPort = 80, .lookups = {}, .peer = ipv4(192, 168, 1, 20), .peerPort = 443,
         .handshakeSlot = SLOT_HANDSHAKE_TO_DESTINATION, .host = "192.168.1.20"},
        {.what = "relay, address", .gateway = "relay.example", .gatewayPort = 8443,
         .to = ipv4(1, 2, 3, 4), .toPort = 8080, .lookups = {"relay.example"},
         .peer = ipv4(10, 9, 9, 9), .peerPort = 8443,
         .handshakeSlot = SLOT_HANDSHAKE_TO_DESTINATION, .host = "1.2.3.4"},
        {.what = "relay, pseudo", .gateway = "relay.example", .gatewayPort = 8443, .to = 1,
         .toPort = 80, .lookups = {"relay.example"}, .peer = ipv4(10, 9, 9, 9),
         .peerPort = 8443, .handshakeSlot = SLOT_HANDSHAKE_TO_DESTINATION,
         .host = "www.example"},
        {.what = "gateway port, pseudo", .gateway = "*", .gatewayPort = 443, .to = 1, .toPort = 80,
         .lookups = {"www.example"}, .peer = ipv4(172, 16, 0, 7), .peerPort = 443,
         .handshakeSlot = SLOT_HANDSHAKE_TO_DESTINATION, .host = "www.example"},
        {.what = "direct, pseudo", .gateway = "!", .gatewayPort = 443, .to = 1, .toPort = 8000,
         .lookups = {"www.example"}, .peer = ipv4(172, 16, 0, 7), .peerPort = 8000,
         .handshakeSlot = SLOT_HANDSHAKE, .host = ""},
        {.what = "gateway port, empty pseudo", .gateway = "*", .gatewayPort = 443, .to = 5,
         .toPort = 80, .lookups = {}, .peer = 5, .peerPort = 443,
         .handshakeSlot = SLOT_HANDSHAKE_TO_DESTINATION, .host = "0.0.0.5"},
        {.what = "direct, empty pseudo", .gateway = "!", .gatewayPort = 443, .to = 5, .toPort = 80,
         .lookups = {}, .peer = 5, .peerPort = 80, .handshakeSlot = SLOT_HANDSHAKE,
         .host = ""},
    };
    start();
    // Must come before the loop: the rows with destination 1 rely on this name being known.
    recordName();  // 0.0.0.1
    for (const Case &c : cases) {
        // A fresh fake empties the call log, so the lookups and connects checked below belong to
        // this row. It also drops the hook, which is why the hook is set again right after.
        lower() = FakeLower{};
        lower().hostByName = [&](const char *name) {
            return std::string(name) == "www.example" ? &namedEntry.entry : &gatewayEntry.entry;
        };
        SSLSetGateway(c.gateway, c.gatewayPort, 0);
        SocketHandle handle = openSocket();
        SocketAddressIn to = destination(c.to, c.toPort);
        // The toolkit fake is not reset between rows, so its counts are compared with those from
        // just before the connect.
        size_t direct = fakeToolkit().count(SLOT_HANDSHAKE);
        size_t named = fakeToolkit().count(SLOT_HANDSHAKE_TO_DESTINATION);
        EXPECT_EQ(upper.connect(handle, &to, 16), 0) << c.what;

        std::vector<std::string> lookups;
        for (const LowerCall &call : lower().calls)
            if (call.slot == "hostByName") lookups.push_back(call.text);
        // With a relay only the relay's name is looked up, even for a pseudo address, whose name
        // goes to the toolkit unresolved. In the other two modes a recorded pseudo address has its
        // own name looked up.
        EXPECT_EQ(lookups, c.lookups) << c.what;
        ASSERT_EQ(lower().connects.size(), 1u) << c.what;
        const SocketAddressIn &peer = lower().connects[0];
        EXPECT_EQ(peer.family, ADDRESS_FAMILY_INET) << c.what;
        EXPECT_EQ(addressOf(peer), c.peer) << c.what;
        EXPECT_EQ(portOf(peer), c.peerPort) << c.what;
        std::vector<std::string> lengths;
        for (const LowerCall &call : lower().calls)
            if (call.slot == "connect") lengths.push_back(call.text);
        // There is exactly one lower connect, and it gets the address length 16.
        EXPECT_EQ(lengths, std::vector<std::string>{"16"}) << c.what;
        const FakeCall &peerCall = fakeToolkit().last(SLOT_SET_PEER_ADDRESS);
        // The toolkit is given the peer in host order, so these arguments are compared without
        // conversion. It is the address really connected to, the relay's where there is one.
        EXPECT_EQ(peerCall.args[1], c.peer) << c.what;
        EXPECT_EQ(peerCall.args[2], c.peerPort) << c.what;
        bool isDirect = c.handshakeSlot == SLOT_HANDSHAKE;
        // Exactly one of the two handshake calls is made: the plain one in direct mode, the one
        // naming a destination otherwise.
        EXPECT_EQ(fakeToolkit().count(SLOT_HANDSHAKE), direct + (isDirect ? 1 : 0)) << c.what;
        EXPECT_EQ(fakeToolkit().count(SLOT_HANDSHAKE_TO_DESTINATION), named + (isDirect ? 0 : 1))
            << c.what;
        if (c.handshakeSlot == SLOT_HANDSHAKE_TO_DESTINATION) {
            const FakeCall &call = fakeToolkit().last(SLOT_HANDSHAKE_TO_DESTINATION);
            EXPECT_EQ(call.text, c.host) << c.what;
            // This is the port the caller asked for, not the gateway's: in the "relay, address"
            // row it is 8080, while the peer port is 8443.
            EXPECT_EQ(call.args[5], c.toPort) << c.what;
        }
        SecureSocket *record = findSecureSocket(handle);
        EXPECT_EQ(record->established, 1) << c.what;
        EXPECT_EQ(record->handshakeFinished, 1) << c.what;
        EXPECT_TRUE(socketIsNonBlocking(handle)) << c.what;  // switched on the real descriptor
        EXPECT_EQ(upper.close(handle), 0);
    }
}

TEST_F(SocketConnectTest, SessionPreparedBeforeTheLowerConnect) {
    start();
    SSLSetProtocolVersion(3);
    setGateway("!");
    SocketHandle handle = openSocket();
    SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 80);
    // Starts at a value that cannot pass, so the check for 0 also fails if the attach never
    // happens.
    size_t connectsSeen = 99;
    fakeToolkit().onCall = [&](const FakeCall &call) {
        // Notes how many lower connects had been made when the session was attached; 0 means the
        // attach came first.
        if (call.slot == SLOT_SESSION_ATTACH) connectsSeen = lower().connects.size();
    };
    EXPECT_EQ(upper.connect(handle, &to, 16), 0);
    EXPECT_EQ(connectsSeen, 0u);
    const FakeCall &version = fakeToolkit().last(SLOT_SET_PROTOCOL_VERSION);
    EXPECT_EQ(version.args, (std::vector<uintptr_t>{state.toolkitContext, 3, 0}));
    const FakeCall &attach = fakeToolkit().last(SLOT_SESSION_ATTACH);
    EXPECT_EQ(attach.args, (std::vector<uintptr_t>{findSecureSocket(handle)->session,
                                                   state.toolkitContext}));
}

TEST_F(SocketConnectTest, FailedLookupsConnectNothing) {
    OneAddressEntry noList(ipv4(1, 1, 1, 1));
    // An entry can come back without a list at all, or, as in the next one, with a list whose
    // first element is already the null end mark. Both must count as a failed lookup.
    noList.entry.addressList = nullptr;
    OneAddressEntry emptyList(ipv4(1, 1, 1, 1));
    emptyList.list[0] = nullptr;
    struct Case {
        const char *what;
        const char *gateway;
        HostEntry *answer;
        uint32_t to;
    } cases[] = {
        {"relay, no entry", "relay.example", nullptr, ipv4(1, 2, 3, 4)},
        {"never-set gateway", "", nullptr, ipv4(1, 2, 3, 4)},
        {"relay, null address list", "relay.example", &noList.entry, ipv4(1, 2, 3, 4)},
        {"relay, empty address list", "relay.example", &emptyList.entry, ipv4(1, 2, 3, 4)},
        {"pseudo name, no entry", "*", nullptr, 1},
        {"pseudo name, empty address list", "!", &emptyList.entry, 1},
    };
    start();
    // Records the name behind pseudo address 1, which the last two rows connect to.
    ASSERT_NE(upper.hostByName("www.example"), nullptr);
    for (const Case &c : cases) {
        lower() = FakeLower{};
        lower().hostByName = [&](const char *) { return c.answer; };
        // Sets the gateway name directly in the state, without going through SSLSetGateway.
        copyText(state.gatewayName, c.gateway);
        SocketHandle handle = openSocket();
        SocketAddressIn to = destination(c.to, 80);
        EXPECT_EQ(upper.connect(handle, &to, 16), -1) << c.what;
        EXPECT_EQ(SSLGetLastError(), ERR_GATEWAY_LOOKUP) << c.what;
        expectPendingError(handle, ERR_GATEWAY_LOOKUP, c.what);
        EXPECT_EQ(lower().count("hostByName"), 1u) << c.what;
        // For "*" and "!" the name looked up is the one behind the pseudo address; otherwise it is
        // the gateway name itself. As it is the last lower call logged, connect stops at the
        // failed lookup.
        EXPECT_EQ(lower().calls.back().text, *c.gateway == '*' || *c.gateway == '!' ? "www.example" : c.gateway)
            << c.what;
        EXPECT_EQ(lower().count("connect"), 0u) << c.what;
        // No toolkit step of the connection itself was taken.
        EXPECT_EQ(fakeToolkit().count(SLOT_SET_PROTOCOL_VERSION), 0u) << c.what;
        EXPECT_EQ(fakeToolkit().count(SLOT_SESSION_ATTACH), 0u) << c.what;
        EXPECT_EQ(upper.close(handle), 0);
    }
}

TEST_F(SocketConnectTest, ToolkitStepFailures) {
    // A code of 0 means that connect succeeds. Other toolkit statuses are reported as
    // ERR_TOOLKIT_BASE plus the status, so an attach that returns 5 gives ERR_TOOLKIT_BASE + 5.
    struct Case {
        const char *what;
        int slot;
        int32_t status;
        bool peerCloses;  // during the handshake
        int32_t code;
    } cases[] = {
        {"attach 73 is accepted", SLOT_SESSION_ATTACH, 73, false, 0},
        {"attach fails", SLOT_SESSION_ATTACH, 5, false, ERR_TOOLKIT_BASE + 5},
        {"peer address fails", SLOT_SET_PEER_ADDRESS, 6, false, ERR_TOOLKIT_BASE + 6},
        {"handshake fails", SLOT_HANDSHAKE, 7, false, ERR_TOOLKIT_BASE + 7},
        {"peer closes in the handshake", SLOT_HANDSHAKE, 7, true, ERR_CONNECTION_FAILED},
    };
    start();
    setGateway("!");
    for (const Case &c : cases) {
        // The results of the earlier row are cleared first, so that only the step named in this
        // row fails.
        fakeToolkit().result[SLOT_SESSION_ATTACH] = 0;
        fakeToolkit().result[SLOT_SET_PEER_ADDRESS] = 0;
        fakeToolkit().result[SLOT_HANDSHAKE] = 0;
        fakeToolkit().result[c.slot] = c.status;
        fakeToolkit().onHandshake = [&](FakeIo &io) {
            if (c.peerCloses) {
                // The read meets the peer's close, yet the handshake still returns 7. The lost
                // connection takes precedence: the caller gets ERR_CONNECTION_FAILED, not
                // ERR_TOOLKIT_BASE + 7.
                lower().incoming = {closed()};
                EXPECT_EQ(io.read(16), TK_TRANSPORT_FAILED);
            }
            return fakeToolkit().result[SLOT_HANDSHAKE];
        };
        size_t handshakes = fakeToolkit().count(SLOT_HANDSHAKE);
        SocketHandle handle = openSocket();
        SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 80);
        // Clears what the previous row left, so that the accepted row can expect 0.
        SSLSetLastError(0);
        EXPECT_EQ(upper.connect(handle, &to, 16), c.code == 0 ? 0 : -1) << c.what;
        EXPECT_EQ(SSLGetLastError(), c.code) << c.what;
        expectPendingError(handle, c.code, c.what);
        SecureSocket *record = findSecureSocket(handle);
        // An attach or peer address failure stops connect before the handshake. The accepted
        // attach status of 73 has code 0, so there the handshake does run.
        bool handshakeRan = c.slot == SLOT_HANDSHAKE || c.code == 0;
        EXPECT_EQ(fakeToolkit().count(SLOT_HANDSHAKE), handshakes + (handshakeRan ? 1 : 0)) << c.what;
        // The finished mark means that the handshake was run to its end, even if it failed; only
        // established tells that it succeeded.
        EXPECT_EQ(record->handshakeFinished, handshakeRan ? 1 : 0) << c.what;
        EXPECT_EQ(record->established, c.code == 0 ? 1 : 0) << c.what;
        EXPECT_EQ(record->waitCount, 0u) << c.what;
        EXPECT_EQ(upper.close(handle), 0) << c.what;
    }
}

TEST_F(SocketConnectTest, OptionalToolkitSlotsMayBeAbsent) {
    // Both slots are taken away before start, and connect must then skip these steps instead of
    // failing.
    fakeToolkit().absent(SLOT_SET_PEER_ADDRESS);
    fakeToolkit().absent(SLOT_SET_PROTOCOL_VERSION);
    start();
    setGateway("!");
    SocketHandle handle = openSocket();
    SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 80);
    EXPECT_EQ(upper.connect(handle, &to, 16), 0);
    EXPECT_EQ(fakeToolkit().count(SLOT_HANDSHAKE), 1u);
}

// The lower connect's and the non-blocking switch's errors, mapped.
TEST_F(SocketConnectTest, LowerFailuresAreMapped) {
    // Static because the replacement for ioctlSocket below captures nothing and so could not read
    // an ordinary local.
    static int32_t switchError;
    // Errors without a mapping pass through unchanged, as 10013 does. WSA_E_WOULDBLOCK is in the
    // table only for the switch, since from the lower connect it means in progress and starts the
    // wait.
    struct Case {
        bool inSwitch;
        int32_t error;
        int32_t code;
    } cases[] = {
        {false, WSA_E_CONNREFUSED, ERR_CONNECTION_FAILED},
        {false, WSA_E_NETUNREACH, ERR_NETWORK_UNREACHABLE},
        {false, WSA_E_TIMEDOUT, ERR_CONNECT_TIMED_OUT},
        {false, 10013, 10013},
        {true, WSA_E_CONNREFUSED, ERR_CONNECTION_FAILED},
        {true, WSA_E_NETUNREACH, ERR_NETWORK_UNREACHABLE},
        {true, WSA_E_TIMEDOUT, ERR_CONNECT_TIMED_OUT},
        {true, WSA_E_WOULDBLOCK, WSA_E_WOULDBLOCK},
    };
    start();
    setGateway("!");
    for (const Case &c : cases) {
        lower().connectError = c.inSwitch ? 0 : c.error;
        switchError = c.error;
        // Puts the default back on each row, so the failing replacement from one row does not
        // reach the next.
        platform.ioctlSocket = platformDefaults.ioctlSocket;
        if (c.inSwitch)
            platform.ioctlSocket = [](SocketHandle, uint32_t, uint32_t *) {
                platform.setLastError(switchError);
                return -1;
            };
        SocketHandle handle = openSocket();
        SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 80);
        EXPECT_EQ(upper.connect(handle, &to, 16), -1) << c.error;
        EXPECT_EQ(SSLGetLastError(), c.code) << c.error;
        expectPendingError(handle, c.code, std::to_string(c.error));
        EXPECT_EQ(fakeToolkit().count(SLOT_HANDSHAKE), 0u) << c.error;
        // The afterConnect step lies between the lower connect and the switch: it has run once
        // when the switch fails, and not at all when the connect fails.
        EXPECT_EQ(lower().count("afterConnect"), c.inSwitch ? 1u : 0u) << c.error;
        EXPECT_EQ(upper.close(handle), 0);
        // Empties only the log, so the count of afterConnect starts at 0 for the next row.
        lower().calls.clear();
    }
}

// The wait for a connection in progress: messages pumped before every poll,
// the handle put in both sets once, and any nonzero select result ends it.
struct WaitLog {
    std::vector<std::string> events;
    std::vector<int32_t> results;  // select results still to give; then 1
    int32_t messagesLeft = 0;
    std::vector<uint32_t> writeCounts, exceptCounts;
    std::vector<TimeValue> timeouts;
    // Stays true only while every poll passes no read set and a first argument of 0; a single
    // other call turns it false for good.
    bool readSetNull = true;
};
// The platform hooks below are plain functions and cannot capture, so they share this log; the
// test replaces it on each pass.
WaitLog waitLog;

int32_t loggedSelect(int32_t first, SocketSet *readSet, SocketSet *writeSet, SocketSet *exceptSet,
                     const TimeValue *timeout) {
    waitLog.events.push_back("select");
    waitLog.readSetNull = waitLog.readSetNull && readSet == nullptr && first == 0;
    waitLog.writeCounts.push_back(writeSet->count);
    waitLog.exceptCounts.push_back(exceptSet->count);
    waitLog.timeouts.push_back(*timeout);
    // Once the planned results are used up the answer is 1, which ends the wait, so a poll too
    // many shows up in the events instead of looping on.
    if (waitLog.results.empty()) return 1;
    int32_t result = waitLog.results.front();
    waitLog.results.erase(waitLog.results.begin());
    return result;
}

int32_t loggedPeek(PlatformMessage *message) {
    waitLog.events.push_back("peek");
    // A result of 0 tells the pump that no message is left, so it goes on to the next poll.
    if (waitLog.messagesLeft == 0) return 0;
    --waitLog.messagesLeft;
    message->message = 0x400;
    return 1;
}

int32_t loggedTranslate(const PlatformMessage *) {
    waitLog.events.push_back("translate");
    return 0;
}

intptr_t loggedDispatch(const PlatformMessage *) {
    waitLog.events.push_back("dispatch");
    return 0;
}

TEST_F(SocketConnectTest, InProgressWaitEndsOnAnyNonzeroSelect) {
    start();
    setGateway("!");
    // Even -1, a failed select, only ends the wait: connect carries on and still returns 0.
    for (int32_t ending : {1, 2, -1}) {
        waitLog = WaitLog{};
        // Two polls time out with 0 and the third ends the wait.
        waitLog.results = {0, 0, ending};
        waitLog.messagesLeft = 2;
        platform.select = loggedSelect;
        platform.peekMessage = loggedPeek;
        platform.translateMessage = loggedTranslate;
        platform.dispatchMessage = loggedDispatch;
        lower() = FakeLower{};
        lower().connectError = WSA_E_WOULDBLOCK;
        SocketHandle handle = openSocket();
        SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 80);
        EXPECT_EQ(upper.connect(handle, &to, 16), 0) << ending;
        // Both messages are pumped first, and a third peek finds none before the first select.
        // Each later select again has a peek before it, so the host's window stays served between
        // polls.
        EXPECT_EQ(waitLog.events,
                  (std::vector<std::string>{"peek", "translate", "dispatch", "peek", "translate",
                                            "dispatch", "peek", "select", "peek", "select", "peek",
                                            "select"}))
            << ending;
        EXPECT_TRUE(waitLog.readSetNull);
        // A count of 1 in each of the three polls shows that the sets do not grow from one poll to
        // the next.
        EXPECT_EQ(waitLog.writeCounts, (std::vector<uint32_t>{1, 1, 1}));
        EXPECT_EQ(waitLog.exceptCounts, (std::vector<uint32_t>{1, 1, 1}));
        EXPECT_EQ(waitLog.timeouts[0].seconds, 0);
        // Each poll waits at most 10000 microseconds, that is 10 ms, before messages are pumped
        // again.
        EXPECT_EQ(waitLog.timeouts[0].microseconds, 10000);
        // slot 10, the switch and the handshake follow the wait
        EXPECT_EQ(lower().count("afterConnect"), 1u);
        EXPECT_TRUE(socketIsNonBlocking(handle));
        EXPECT_EQ(upper.close(handle), 0);
    }
}

// With the platform's own select on a real descriptor the wait ends at once.
TEST_F(SocketConnectTest, InProgressWaitOnARealDescriptor) {
    start();
    setGateway("!");
    // Only the lower connect's answer is changed here; the logging select and message hooks are
    // not installed.
    lower().connectError = WSA_E_WOULDBLOCK;
    SocketHandle handle = openSocket();
    SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 80);
    EXPECT_EQ(upper.connect(handle, &to, 16), 0);
    EXPECT_EQ(fakeToolkit().count(SLOT_HANDSHAKE), 1u);
}

TEST_F(SocketConnectTest, RekeyedSocketIsKnownOnlyByItsNewHandle) {
    start();
    setGateway("!");
    SocketHandle newHandle = newDescriptor();
    // What afterConnect returns becomes the socket's handle from then on, and the record is filed
    // under it.
    lower().afterConnect = [&](SocketHandle) { return newHandle; };
    SocketHandle oldHandle = openSocket();
    SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 80);
    EXPECT_EQ(upper.connect(oldHandle, &to, 16), 0);
    EXPECT_TRUE(socketIsNonBlocking(newHandle));  // the switch used the new handle
    // The old handle must be unknown at once; the same send on the new one goes through to the
    // lower layer under the new handle.
    EXPECT_EQ(upper.send(oldHandle, "a", 1, 0), -1);
    EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
    EXPECT_EQ(upper.send(newHandle, "a", 1, 0), 1);
    EXPECT_EQ(lower().calls.back().handle, newHandle);
    EXPECT_EQ(upper.close(oldHandle), -1);
    EXPECT_EQ(upper.close(newHandle), 0);
    // One close is enough to empty the registry, so rekeying moved the record and left no second
    // one under the old handle.
    EXPECT_EQ(state.registry->count, 0);
    EXPECT_TRUE(fakeToolkit().liveSessions.empty());
}

TEST_F(SocketConnectTest, MissingDestinationIsRefused) {
    start();
    SocketHandle handle = openSocket();
    // The null destination is refused before the lower connect is tried.
    EXPECT_EQ(upper.connect(handle, nullptr, 16), -1);
    EXPECT_EQ(SSLGetLastError(), 10014);
    EXPECT_EQ(lower().count("connect"), 0u);
}

}  // namespace
