// A scriptable lower interface for the secure socket tests, and a fixture that
// starts the library behind the fake toolkit with it and fetches the upper
// interface.  Lower sockets are real descriptors (one end of a connected pair,
// socket_pairs.h), so the platform's non-blocking switch and pending-error
// store act on them.
//
//   lower().incoming = {bytes("\x16\x03..."), wouldBlock(), closed()};
//   lower().connectError = 10061;      // connect fails with that error
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "platform_differences.h"
#include "socket_pairs.h"
#include "socket/secure_socket.h"
#include "socket/transport.h"

// One scripted answer of the lower receive.
struct RecvStep {
    int32_t result;  // 1: the bytes; 0: peer closed; -1: error
    std::string data;
    int32_t error;
};

inline RecvStep bytes(const std::string &data) { return {1, data, 0}; }
inline RecvStep wouldBlock() { return {-1, "", WSA_E_WOULDBLOCK}; }
inline RecvStep closed() { return {0, "", 0}; }
inline RecvStep failure(int32_t error) { return {-1, "", error}; }

struct LowerCall {
    std::string slot;
    SocketHandle handle;
    std::string text;  // host by name: the name
};

struct FakeLower {
    std::vector<LowerCall> calls;
    std::map<SocketHandle, int> peers;  // our descriptor -> its other end
    std::deque<RecvStep> incoming;      // empty: would block
    std::string sent;
    int32_t sendLimit = 1 << 30;        // bytes one send takes at most
    std::deque<int32_t> sendErrors;     // failures given before sends succeed
    int32_t socketError = 0;            // nonzero: socket fails with it
    int32_t connectError = 0;           // nonzero: connect fails with it
    int32_t closeResult = 0;
    std::vector<SocketAddressIn> connects;
    std::function<HostEntry *(const char *)> hostByName;
    std::function<SocketHandle(SocketHandle)> afterConnect;
    std::vector<const uint8_t *> nameOfAddressArgs;
    char nameOfAddressAnswer[32] = "lower.example";
    std::map<SocketHandle, int32_t> storedErrors;  // pending errors the library set, not yet read

    size_t count(const std::string &slot) const {
        size_t n = 0;
        for (const LowerCall &call : calls) n += call.slot == slot;
        return n;
    }
};

inline FakeLower &lower() {
    static FakeLower instance;
    return instance;
}

// A fresh descriptor pair; the lower interface hands out the first end.
inline SocketHandle newDescriptor() {
    SocketHandle ends[2];
    if (!openSocketPair(ends)) return SOCKET_NONE;
    lower().peers[ends[0]] = ends[1];
    return ends[0];
}

inline SocketHandle BV_CALL lowerSocket(int32_t, int32_t, int32_t) {
    lower().calls.push_back({"socket", SOCKET_NONE, ""});
    if (lower().socketError != 0) {
        platform.setLastError(lower().socketError);
        return SOCKET_NONE;
    }
    return newDescriptor();
}

inline int32_t BV_CALL lowerConnect(SocketHandle handle, const SocketAddressIn *address, int32_t length) {
    lower().calls.push_back({"connect", handle, std::to_string(length)});
    lower().connects.push_back(*address);
    if (lower().connectError == 0) return 0;
    platform.setLastError(lower().connectError);
    return -1;
}

inline int32_t BV_CALL lowerSend(SocketHandle handle, const char *data, int32_t length, int32_t) {
    lower().calls.push_back({"send", handle, ""});
    if (!lower().sendErrors.empty()) {
        platform.setLastError(lower().sendErrors.front());
        lower().sendErrors.pop_front();
        return -1;
    }
    int32_t taken = length < lower().sendLimit ? length : lower().sendLimit;
    lower().sent.append(data, (size_t)taken);
    return taken;
}

inline int32_t BV_CALL lowerRecv(SocketHandle handle, char *buffer, int32_t length, int32_t) {
    lower().calls.push_back({"recv", handle, ""});
    if (lower().incoming.empty()) {
        platform.setLastError(WSA_E_WOULDBLOCK);
        return -1;
    }
    RecvStep &step = lower().incoming.front();
    if (step.result != 1) {
        RecvStep done = step;
        lower().incoming.pop_front();
        if (done.result == -1) platform.setLastError(done.error);
        return done.result;
    }
    int32_t n = (int32_t)step.data.size() < length ? (int32_t)step.data.size() : length;
    step.data.copy(buffer, (size_t)n);
    step.data.erase(0, (size_t)n);
    if (step.data.empty()) lower().incoming.pop_front();
    return n;
}

inline int32_t BV_CALL lowerClose(SocketHandle handle) {
    lower().calls.push_back({"close", handle, ""});
    auto found = lower().peers.find(handle);
    if (found != lower().peers.end()) {
        closeSocket(found->first);
        closeSocket(found->second);
        lower().peers.erase(found);
    }
    return lower().closeResult;
}

inline HostEntry *BV_CALL lowerHostByName(const char *name) {
    lower().calls.push_back({"hostByName", SOCKET_NONE, name});
    return lower().hostByName ? lower().hostByName(name) : nullptr;
}

inline char *BV_CALL lowerNameOfAddress(const uint8_t *address) {
    lower().calls.push_back({"nameOfAddress", SOCKET_NONE, ""});
    lower().nameOfAddressArgs.push_back(address);
    return lower().nameOfAddressAnswer;
}

inline SocketHandle BV_CALL lowerAfterConnect(SocketHandle handle) {
    lower().calls.push_back({"afterConnect", handle, ""});
    return lower().afterConnect ? lower().afterConnect(handle) : handle;
}

inline SocketInterface fakeLowerInterface() {
    SocketInterface table{};
    table.socket = lowerSocket;
    table.connect = lowerConnect;
    table.send = lowerSend;
    table.recv = lowerRecv;
    table.close = lowerClose;
    table.hostByName = lowerHostByName;
    table.nameOfAddress = lowerNameOfAddress;
    table.afterConnect = lowerAfterConnect;
    return table;
}

// A host entry with one IPv4 address, as a lower lookup answers.
struct OneAddressEntry {
    uint8_t address[4];
    char *list[2];
    char *aliases[1] = {nullptr};
    char name[64] = "resolved";
    HostEntry entry;

    explicit OneAddressEntry(uint32_t hostOrder) {
        for (int k = 0; k < 4; ++k) address[k] = (uint8_t)(hostOrder >> (24 - 8 * k));
        list[0] = (char *)address;
        list[1] = nullptr;
        entry = HostEntry{name, aliases, 2, 4, list};
    }
};

inline uint32_t ipv4(int a, int b, int c, int d) {
    return (uint32_t)a << 24 | (uint32_t)b << 16 | (uint32_t)c << 8 | (uint32_t)d;
}

inline SocketAddressIn destination(uint32_t hostOrderAddress, uint16_t port) {
    SocketAddressIn address{};
    address.family = ADDRESS_FAMILY_INET;
    address.port = platform.htons(port);
    address.address = platform.htonl(hostOrderAddress);
    return address;
}

// The pending error stored for a socket (read and cleared), or -1 when none can be read.
inline int32_t pendingError(SocketHandle handle) {
    char value[4] = {};
    int32_t length = 4;
    if (platform.getSocketOption(handle, SOCKET_LEVEL, SOCKET_OPTION_ERROR, value, &length) != 0)
        return -1;
    return (int32_t)((uint8_t)value[0] | (uint8_t)value[1] << 8 | (uint8_t)value[2] << 16 |
                     (uint32_t)(uint8_t)value[3] << 24);
}

// The platform's setsockopt, watched: what the library stores as a socket's
// pending error is noted before the platform gets it.
inline int32_t watchedSetSocketOption(SocketHandle handle, int32_t level, int32_t option,
                                      const char *value, int32_t length) {
    if (level == SOCKET_LEVEL && option == SOCKET_OPTION_ERROR && value != nullptr && length >= 4)
        lower().storedErrors[handle] = (int32_t)((uint8_t)value[0] | (uint8_t)value[1] << 8 |
                                                 (uint8_t)value[2] << 16 |
                                                 (uint32_t)(uint8_t)value[3] << 24);
    return platformDefaults.setSocketOption(handle, level, option, value, length);
}

// The socket's pending error is code (0: nothing pending), read as a host reads
// it, through getsockopt.  Wine differs here: setsockopt(SO_ERROR) is accepted
// and not stored, so nothing the library stores reads back; there the test
// checks the code the library handed to setsockopt instead.
inline void expectPendingError(SocketHandle handle, int32_t code, const std::string &context = "") {
    auto noted = lower().storedErrors.find(handle);
    int32_t handedOver = noted == lower().storedErrors.end() ? 0 : noted->second;
    if (noted != lower().storedErrors.end()) lower().storedErrors.erase(noted);
    if (pendingErrorsAreKept()) {
        EXPECT_EQ(pendingError(handle), code) << context;
        return;
    }
    noteWineDifference("setsockopt(SO_ERROR) is accepted and not stored; checking the code "
                       "the library handed to it");
    EXPECT_EQ(handedOver, code) << context;
}

inline std::vector<int32_t> &idleCalls() {
    static std::vector<int32_t> calls;
    return calls;
}

inline int32_t BV_CALL recordIdle(int32_t milliseconds) {
    idleCalls().push_back(milliseconds);
    return 0;
}

class SocketTest : public LibraryTest {
  protected:
    SocketInterface upper{};

    void SetUp() override {
        LibraryTest::SetUp();
        lower() = FakeLower{};
        idleCalls().clear();
        platform.setSocketOption = watchedSetSocketOption;
        useFakeLower();
        SSLGetInterface(&upper);
    }

    void useFakeLower() {
        SocketInterface table = fakeLowerInterface();
        SSLSetLowerInterface(&table);
    }

    // A library back at its load state, with the fake lower interface stored.
    void restartLibrary() {
        libraryStateRelease();
        useFakeLower();
    }

    void TearDown() override {
        LibraryTest::TearDown();  // closes what the test left registered
        for (auto &[ours, theirs] : lower().peers) {
            closeSocket(ours);
            closeSocket(theirs);
        }
        lower().peers.clear();
    }

    void startWithIdle(uint32_t timeoutMs = 5000) { start(timeoutMs, recordIdle); }

    void setGateway(const char *name, int32_t port = 443) {
        SSLSetGateway(name, port, 0);  // "!" answers 3: no server name in it
        ASSERT_STREQ(state.gatewayName, name);
    }

    SocketHandle openSocket() {
        SocketHandle handle = upper.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
        EXPECT_NE(handle, SOCKET_NONE);
        return handle;
    }

    // A socket connected straight to 10.1.2.3:443 with a handshake that
    // writes a handshake record and reads the answer, as a real one does.
    SocketHandle connectedSocket() {
        setGateway("!");
        SocketHandle handle = openSocket();
        lower().incoming.push_back(bytes("\x16\x03\x03hello"));
        fakeToolkit().onHandshake = [](FakeIo &io) {
            if (int32_t status = io.writeRecord(22, "client hello")) return status;
            return io.readUntilData();
        };
        SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 443);
        EXPECT_EQ(upper.connect(handle, &to, 16), 0);
        fakeToolkit().onHandshake = nullptr;
        lower().sent.clear();
        return handle;
    }
};
