// The transport callbacks, driven from inside the fake toolkit's slots while
// the host works through the upper interface.
#include <string.h>

#include "socket_fixture.h"

namespace {

// Tests how the library moves bytes between the toolkit and the lower socket. A test puts a
// function in onHandshake, onRead or onWrite; a call of upper.connect, recv or send reaches that
// toolkit slot, and the function calls back into the library to read or write the network, draw
// plain text to send or deliver plain text received. The lower side is scripted through lower() or
// by replacing functions in the record's own copy of the interface. The state shared along this
// path is in the SecureSocket record: recordState, waitCount, peerClosed and the receive buffer. A
// function put in a slot stays until it is replaced, so each step sets the one it needs before the
// upper call.
class SocketTransportTest : public SocketTest {};

// Reads until netRead fails; the number of would-block results that passed.
uint32_t passesUntilFailure(FakeIo &io) {
    // The failing read is not counted. The loop ends only if waits are being timed, so it must not
    // be used in a state where would-blocks pass without limit.
    uint32_t passes = 0;
    while (io.read(64) == TK_OK) ++passes;
    return passes;
}

// Each would-block idles for 10 ms, and the number that pass is the time-out divided by 10, plus
// one: 5000 gives 501. During the handshake the time-out is held to 30000, so 60000 gives 3001,
// the same as 30000.
TEST_F(SocketTransportTest, HandshakeWaitAllowance) {
    struct Case {
        uint32_t timeoutMs;
        uint32_t passes;  // the next would-block fails
    } cases[] = {{5000, 501}, {10000, 1001}, {30000, 3001}, {60000, 3001}};
    setGateway("!");
    for (const Case &c : cases) {
        startWithIdle(c.timeoutMs);
        // Drops earlier idle calls so that the exact comparison below sees this handshake alone.
        idleCalls().clear();
        uint32_t passes = 0;
        uint32_t waitCount = 0;
        fakeToolkit().onHandshake = [&](FakeIo &io) {
            passes = passesUntilFailure(io);
            // Read inside the handshake, because the count is back at 0 by the time connect
            // returns.
            waitCount = io.record->waitCount;
            return TK_TRANSPORT_FAILED;
        };
        SocketHandle handle = openSocket();
        SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 443);
        EXPECT_EQ(upper.connect(handle, &to, 16), -1);
        EXPECT_EQ(passes, c.passes) << c.timeoutMs;
        // The would-block that fails is counted and idled for as well, hence one more than the
        // passes.
        EXPECT_EQ(waitCount, c.passes + 1) << c.timeoutMs;
        EXPECT_EQ(idleCalls(), std::vector<int32_t>(c.passes + 1, 10)) << c.timeoutMs;
        // The toolkit's status is added to ERR_TOOLKIT_BASE and reported twice, as the last error
        // and as the socket's pending error.
        EXPECT_EQ(SSLGetLastError(), ERR_TOOLKIT_BASE + TK_TRANSPORT_FAILED);
        expectPendingError(handle, ERR_TOOLKIT_BASE + TK_TRANSPORT_FAILED);
        EXPECT_EQ(findSecureSocket(handle)->waitCount, 0u);  // restarted after the handshake
        EXPECT_EQ(upper.close(handle), 0);
    }
}

// During the handshake the count restarts once, at the first bytes after the
// handshake record; later bytes do not restart it.
TEST_F(SocketTransportTest, HandshakeCountRestartsOnlyAtTheFirstAnswer) {
    startWithIdle(5000);
    setGateway("!");
    uint32_t later = 0;
    fakeToolkit().onHandshake = [&](FakeIo &io) {
        // Sending a handshake record (type 22) is what makes the next bytes received count as its
        // answer.
        EXPECT_EQ(io.writeRecord(22, "hello"), 0);
        EXPECT_EQ(io.record->recordState, RS_HANDSHAKE_SENT);
        // Uses up 400 of the 501 passes that 5000 ms allows. Without the restart at the answer,
        // the 300 further waits below would go past the limit.
        for (int k = 0; k < 400; ++k) EXPECT_EQ(io.read(64), 0);
        lower().incoming = {bytes("answer")};
        std::string got;
        EXPECT_EQ(io.read(64, &got), 0);
        EXPECT_EQ(got, "answer");
        EXPECT_EQ(io.record->recordState, RS_HANDSHAKE_ANSWERED);
        EXPECT_EQ(io.record->waitCount, 0u);
        for (int k = 0; k < 300; ++k) EXPECT_EQ(io.read(64), 0);
        lower().incoming = {bytes("more")};
        EXPECT_EQ(io.read(64), 0);
        // Had "more" restarted the count, this would be 0.
        EXPECT_EQ(io.record->waitCount, 300u);
        later = passesUntilFailure(io);
        return TK_TRANSPORT_FAILED;
    };
    SocketHandle handle = openSocket();
    SocketAddressIn to = destination(ipv4(10, 1, 2, 3), 443);
    EXPECT_EQ(upper.connect(handle, &to, 16), -1);
    // 501 allowed less the 300 already counted since the answer.
    EXPECT_EQ(later, 201u);
}

// After the handshake only the first answers to a handshake record and to the
// first application-data record are timed, by the time-out alone.
TEST_F(SocketTransportTest, WaitsAfterTheHandshake) {
    // 60000 ms allows 6001 passes, so the runs of 7000 would-blocks below succeed only where waits
    // are not counted.
    startWithIdle(60000);
    SocketHandle handle = connectedSocket();
    SecureSocket *record = findSecureSocket(handle);
    ASSERT_EQ(record->recordState, RS_HANDSHAKE_ANSWERED);
    char buffer[16];

    uint32_t passes = 0;
    fakeToolkit().onRead = [&](FakeIo &io) {
        // The handshake record has been answered and no application data sent, so there is no
        // first answer to wait for and the count stays at 0.
        for (int k = 0; k < 7000; ++k) EXPECT_EQ(io.read(64), 0);
        passes = io.record->waitCount;
        return 0;
    };
    EXPECT_EQ(upper.recv(handle, buffer, sizeof buffer, 0), -1);  // nothing came
    EXPECT_EQ(passes, 0u);

    // Sending application data starts the timing again, until the first bytes come back.
    EXPECT_EQ(upper.send(handle, "data", 4, 0), 4);  // an application-data record
    EXPECT_EQ(record->recordState, RS_DATA_SENT);
    fakeToolkit().onRead = [&](FakeIo &io) {
        passes = passesUntilFailure(io);
        return TK_TRANSPORT_FAILED;
    };
    // Cleared so that the would-block code found afterwards must come from this receive.
    SSLSetLastError(0);
    EXPECT_EQ(upper.recv(handle, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(passes, 6001u);  // no 30000 cap after the handshake
    EXPECT_EQ(SSLGetLastError(), WSA_E_WOULDBLOCK);  // as the lower receive left it

    lower().incoming = {bytes("reply")};
    fakeToolkit().onRead = [](FakeIo &io) {
        std::string got;
        EXPECT_EQ(io.readUntilData(&got), 0);
        EXPECT_EQ(io.record->recordState, RS_DATA_ANSWERED);
        EXPECT_EQ(io.record->waitCount, 0u);
        // The first answer to the data has come, so waits are free of any limit again.
        for (int k = 0; k < 7000; ++k) EXPECT_EQ(io.read(64), 0);
        EXPECT_EQ(io.record->waitCount, 0u);
        return io.sink(got);
    };
    EXPECT_EQ(upper.recv(handle, buffer, sizeof buffer, 0), 5);
}

// A write moves the state only when the chunk starts with the record type and the byte 03: from
// RS_INITIAL, 16 03 gives RS_HANDSHAKE_SENT, while 17 03, 16 02 or a lone 16 changes nothing. A
// receive moves only the two "sent" states, each to its "answered" state, and those are the two
// moves that set waitCount to 0. No move goes backwards.
TEST_F(SocketTransportTest, RecordStateFollowsTheFirstRecordsOnly) {
    start();
    struct Case {
        int32_t from;
        std::string chunk;  // written; empty: a receive of bytes instead
        int32_t to;
        uint32_t waitCountAfter;  // from 7
    } cases[] = {
        {RS_INITIAL, std::string("\x16\x03", 2), RS_HANDSHAKE_SENT, 7},
        {RS_INITIAL, std::string("\x17\x03\x03", 3), RS_INITIAL, 7},
        {RS_INITIAL, std::string("\x16\x02\x00", 3), RS_INITIAL, 7},
        {RS_INITIAL, std::string("\x16", 1), RS_INITIAL, 7},
        {RS_HANDSHAKE_SENT, std::string("\x17\x03", 2), RS_HANDSHAKE_SENT, 7},
        {RS_HANDSHAKE_ANSWERED, std::string("\x16\x03", 2), RS_HANDSHAKE_ANSWERED, 7},
        {RS_HANDSHAKE_ANSWERED, std::string("\x17\x03", 2), RS_DATA_SENT, 7},
        {RS_DATA_SENT, std::string("\x17\x03", 2), RS_DATA_SENT, 7},
        {RS_DATA_ANSWERED, std::string("\x16\x03", 2), RS_DATA_ANSWERED, 7},
        {RS_INITIAL, "", RS_INITIAL, 7},
        {RS_HANDSHAKE_SENT, "", RS_HANDSHAKE_ANSWERED, 0},
        {RS_HANDSHAKE_ANSWERED, "", RS_HANDSHAKE_ANSWERED, 7},
        {RS_DATA_SENT, "", RS_DATA_ANSWERED, 0},
        {RS_DATA_ANSWERED, "", RS_DATA_ANSWERED, 7},
    };
    SocketHandle handle = openSocket();
    SecureSocket *record = findSecureSocket(handle);
    for (const Case &c : cases) {
        // Set directly, so one socket can serve as the start of each case. The 7 below is a
        // marker: 7 afterwards means the count was left alone, 0 that it was restarted.
        record->recordState = c.from;
        record->waitCount = 7;
        fakeToolkit().onWrite = [&](FakeIo &io) {
            if (!c.chunk.empty()) return io.write(c.chunk);
            lower().incoming = {bytes("x")};
            uint8_t buffer[8];
            uint32_t count = 0;
            return netRead(buffer, sizeof buffer, &count, io.record);  // Write may read too
        };
        // An empty send still calls the toolkit's Write, which is all that is needed to run the
        // function above.
        EXPECT_EQ(upper.send(handle, "", 0, 0), 0);
        EXPECT_EQ(record->recordState, c.to) << c.from << " " << c.chunk.size();
        EXPECT_EQ(record->waitCount, c.waitCountAfter) << c.from << " " << c.chunk.size();
    }
}

TEST_F(SocketTransportTest, ReceiveFailuresLeaveTheCountAlone) {
    start();
    SocketHandle handle = connectedSocket();
    SecureSocket *record = findSecureSocket(handle);
    struct Case {
        RecvStep step;
        int32_t peerClosed;
        int32_t recvResult;
        int32_t lastError;  // the lower receive's, or the end without a close alert
    } cases[] = {
        {failure(10054), 0, -1, 10054},
        {closed(), 1, 0, WSA_E_CONNRESET},
    };
    for (const Case &c : cases) {
        lower().incoming = {c.step};
        uint32_t count = 0xFFFFFFFFu;
        fakeToolkit().onRead = [&](FakeIo &io) {
            uint8_t buffer[8];
            int32_t status = io.netRead(buffer, sizeof buffer, &count, io.record);
            EXPECT_EQ(status, TK_TRANSPORT_FAILED);
            return status;
        };
        char buffer[8];
        SSLSetLastError(77);
        EXPECT_EQ(upper.recv(handle, buffer, sizeof buffer, 0), c.recvResult);
        EXPECT_EQ(count, 0xFFFFFFFFu);
        EXPECT_EQ(record->peerClosed, c.peerClosed);
        EXPECT_EQ(SSLGetLastError(), c.lastError);
        expectPendingError(handle, 0);  // nothing reported
    }
}

// A lower receive that claims more bytes than it was offered room for is
// broken, not data: the toolkit sees a transport failure.
TEST_F(SocketTransportTest, ImpossibleLowerCountsAreTransportFailures) {
    start();
    SocketHandle handle = openSocket();
    SecureSocket *record = findSecureSocket(handle);
    // The buffers hold 8 bytes: 9 claims one too many, and -2 is neither a count nor the usual -1
    // for failure.
    for (int32_t claimed : {9, -2}) {
        // Static because the functions below go into plain function pointers and so cannot capture
        // a local variable.
        static int32_t answer;
        answer = claimed;
        // Replaced in the record's own copy of the interface, which is the one this socket calls
        // through.
        record->lower.recv = [](SocketHandle, char *, int32_t, int32_t) { return answer; };
        record->lower.send = [](SocketHandle, const char *, int32_t, int32_t) { return answer; };
        fakeToolkit().onRead = [](FakeIo &io) {
            uint32_t count = 0xFFFFFFFFu;
            uint8_t buffer[8];
            EXPECT_EQ(io.netRead(buffer, sizeof buffer, &count, io.record), TK_TRANSPORT_FAILED);
            EXPECT_EQ(count, 0xFFFFFFFFu);
            // Read may write too; the send claims too much or too little.
            return netWrite((const uint8_t *)"12345678", 8, io.record);
        };
        char buffer[8];
        EXPECT_EQ(upper.recv(handle, buffer, sizeof buffer, 0), -1) << claimed;
        // The total over both rounds: each recv calls Read once and does not try again after the
        // failure.
        EXPECT_EQ(fakeToolkit().count(SLOT_READ), claimed == 9 ? 1u : 2u);
    }
}

// A lower send that takes nothing without an error would be retried for ever.
TEST_F(SocketTransportTest, LowerSendTakingNothingIsATransportFailure) {
    start();
    SocketHandle handle = openSocket();
    // Answers 0 for a send of more than 0 bytes, which must end the write instead of looping.
    findSecureSocket(handle)->lower.send = [](SocketHandle, const char *, int32_t, int32_t) {
        return 0;
    };
    EXPECT_EQ(upper.send(handle, "abc", 3, 0), -1);
}

TEST_F(SocketTransportTest, WriteRetriesWouldBlockAndPartialSendsUntilAllIsTaken) {
    startWithIdle();
    SocketHandle handle = connectedSocket();
    // At most 3 bytes are taken at a time, so the 15-byte record (5 of header, 10 of data) goes
    // out in five sends.
    lower().sendLimit = 3;
    // Meets the first two sends; each one idles once for 10 ms and is then tried again with the
    // same bytes.
    lower().sendErrors = {WSA_E_WOULDBLOCK, WSA_E_WOULDBLOCK};
    idleCalls().clear();
    size_t before = lower().count("send");
    EXPECT_EQ(upper.send(handle, "0123456789", 10, 0), 10);
    EXPECT_EQ(lower().sent, std::string("\x17\x03\x03\x00\x0a" "0123456789", 15));
    EXPECT_EQ(idleCalls(), std::vector<int32_t>(2, 10));
    EXPECT_EQ(lower().count("send") - before, 2u + 5u);  // two would-blocks, five pieces

    // An error other than would-block is not retried.
    lower().sendErrors = {10054};
    SSLSetLastError(0);
    EXPECT_EQ(upper.send(handle, "abc", 3, 0), -1);
    EXPECT_EQ(SSLGetLastError(), 10054);  // the lower error stands, nothing reported
    expectPendingError(handle, 0);

    size_t sends = lower().count("send");
    // A write of length 0 succeeds without calling the lower send.
    fakeToolkit().onWrite = [](FakeIo &io) { return io.netWrite((const uint8_t *)"\x16\x03", 0, io.record); };
    EXPECT_EQ(upper.send(handle, "", 0, 0), 0);
    EXPECT_EQ(lower().count("send"), sends);
    EXPECT_EQ(findSecureSocket(handle)->recordState, RS_DATA_SENT);
}

TEST_F(SocketTransportTest, PlainSourceHandsOutTheSendInOrder) {
    start();
    SocketHandle handle = openSocket();
    std::vector<std::string> pieces;
    fakeToolkit().onWrite = [&](FakeIo &io) {
        // Draws of 10 from 15 bytes give 10, then the remaining 5, then an empty piece that marks
        // the end.
        for (int k = 0; k < 3; ++k) pieces.push_back(io.draw(10));
        return 0;
    };
    EXPECT_EQ(upper.send(handle, "abcdefghijklmno", 15, 0), 15);
    EXPECT_EQ(pieces, (std::vector<std::string>{"abcdefghij", "klmno", ""}));

    std::string payload(100, 'p');
    fakeToolkit().onWrite = [](FakeIo &io) { return io.draw(60).size() == 60 ? 0 : 1; };
    // The result is what the toolkit drew, 60, and not the 100 offered, so the host knows where to
    // go on.
    EXPECT_EQ(upper.send(handle, payload.data(), 100, 0), 60);
}

// The receive buffer: every case of appending, with the allocations it makes.
std::vector<uint32_t> allocationSizes;
// The zero-based number of the allocation to refuse; -1 refuses none.
int64_t failAllocationAt = -1;

// Stands in for platform.allocate and notes each size asked for. A refused request is noted as 0,
// so a case that expects {0} also proves that the allocation was tried.
void *recordingAllocate(uint32_t size) {
    if ((int64_t)allocationSizes.size() == failAllocationAt) {
        allocationSizes.push_back(0);
        return nullptr;
    }
    allocationSizes.push_back(size);
    return platformDefaults.allocate(size);
}

// Repeats after 23 characters, so bytes moved to a wrong offset show up in the comparison. Old
// bytes start at 'a' and added ones at 'A', which keeps the two apart.
std::string pattern(uint32_t length, char first) {
    std::string text;
    for (uint32_t k = 0; k < length; ++k) text += (char)(first + k % 23);
    return text;
}

// The unread bytes are those from read up to write. If they and the new bytes fit in the capacity,
// the unread ones move to the front and nothing is allocated: 90 to 100 is 10 unread, plus 50 new
// ends at 60. If not, a buffer of exactly the needed size replaces the old one: 95 unread plus 10
// new needs 105. If that allocation fails, the old buffer and both offsets stay as they were.
TEST_F(SocketTransportTest, PlainSinkBufferCases) {
    start();
    struct Case {
        const char *what;
        uint32_t capacity;  // 0: no buffer yet
        uint32_t read, write;
        uint32_t length;
        bool failAllocation;
        int32_t status;
        std::vector<uint32_t> allocations;
        uint32_t capacityAfter, readAfter, writeAfter;
    } cases[] = {
        {"first bytes", 0, 0, 0, 20, false, 0, {20}, 20, 0, 20},
        {"no buffer, nothing", 0, 0, 0, 0, false, 0, {}, 0, 0, 0},
        {"no buffer, no memory", 0, 0, 0, 20, true, TK_OUT_OF_MEMORY, {0}, 0, 0, 0},
        {"unread at the end, room", 100, 90, 100, 50, false, 0, {}, 100, 0, 60},
        {"unread at the start, room", 100, 0, 30, 50, false, 0, {}, 100, 0, 80},
        {"no room", 100, 5, 100, 10, false, 0, {105}, 105, 0, 105},
        {"no room, no memory", 100, 5, 100, 10, true, TK_OUT_OF_MEMORY, {0}, 100, 5, 100},
        {"empty, too small", 100, 100, 100, 200, false, 0, {200}, 200, 0, 200},
        {"empty, large enough", 100, 60, 60, 30, false, 0, {}, 100, 0, 30},
    };
    for (const Case &c : cases) {
        SocketHandle handle = openSocket();
        SecureSocket *record = findSecureSocket(handle);
        std::string old = pattern(c.capacity, 'a');
        std::string added = pattern(c.length, 'A');
        fakeToolkit().onRead = [&](FakeIo &io) {
            if (c.capacity != 0) {
                // Filling an empty record gives a buffer of exactly this capacity; the offsets are
                // then moved to where the case wants them.
                EXPECT_EQ(io.sink(old), 0);
                record->recvRead = c.read;
                record->recvWrite = c.write;
            }
            // Comes after the filling above, whose allocation is not part of the case.
            allocationSizes.clear();
            failAllocationAt = c.failAllocation ? 0 : -1;
            // In place only around the one append, so other allocations of the library are neither
            // noted nor refused.
            platform.allocate = recordingAllocate;
            int32_t status = io.sink(added);
            platform.allocate = platformDefaults.allocate;
            return status;
        };
        char none[1];
        // A receive of length 0 runs Read but takes nothing out of the buffer, so the offsets
        // checked below are as the append left them.
        upper.recv(handle, none, 0, 0);
        EXPECT_EQ(fakeToolkit().calls.back().slot, SLOT_READ);
        EXPECT_EQ(allocationSizes, c.allocations) << c.what;
        EXPECT_EQ(record->recvCapacity, c.capacityAfter) << c.what;
        EXPECT_EQ(record->recvRead, c.readAfter) << c.what;
        EXPECT_EQ(record->recvWrite, c.writeAfter) << c.what;
        std::string unread = old.substr(c.read, c.write - c.read);
        // With no buffer there is nothing to point into, so the held text is taken as empty.
        std::string held = record->recvBuffer == nullptr
                               ? ""
                               : std::string((char *)record->recvBuffer + c.readAfter,
                                             c.writeAfter - c.readAfter);
        // After a failure the unread bytes must still be there, without any of the new ones.
        EXPECT_EQ(held, c.status == 0 ? unread + added : unread) << c.what;
        if (c.capacity == 0 && c.status != 0) {
            EXPECT_EQ(record->recvBuffer, nullptr);
        }
        EXPECT_EQ(upper.close(handle), 0);
    }
}

}  // namespace
