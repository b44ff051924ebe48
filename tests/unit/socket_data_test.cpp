// Send, receive and close through the upper interface.
#include <functional>
#include <string>
#include <vector>

#include "socket/close_drain.h"
#include "socket/registry.h"
#include "socket_fixture.h"

namespace {

// Drives send, recv and close of the upper interface between a scripted toolkit and a scripted
// lower transport. SetUp connects one socket; a test then installs onRead or onWrite, makes the
// call, and checks its result, the last error, the socket's pending error and how often the
// toolkit or the lower interface was called. Call counts grow through a test, so table-driven
// cases compare against a count taken just before. The drain tests at the end use a second fixture
// whose idle callback records waits, which lets them count how long close kept reading.
class SocketDataTest : public SocketTest {
  protected:
    SocketHandle handle = SOCKET_NONE;
    // receive() passes its length on without checking it against this array, so a test must not
    // ask for more than 128 bytes.
    char buffer[128] = {};

    // The base SetUp stores the fake lower interface and fetches upper, so it has to run before
    // the library is started and the socket connected.
    void SetUp() override {
        SocketTest::SetUp();
        start();
        handle = connectedSocket();
    }

    // The returned string is empty both for a result of 0 (end of stream, or a length of 0) and
    // for -1, so a test that cares which it was must look at *result.
    std::string receive(int32_t length, int32_t *result) {
        *result = upper.recv(handle, buffer, length, 0);
        return *result > 0 ? std::string(buffer, (size_t)*result) : "";
    }

    // Read delivers the plaintext, then answers with status.
    void readGives(const std::string &plaintext, int32_t status) {
        // Captured by value because the script outlives the arguments. It also stays installed: a
        // second Read would deliver the same plaintext again, which is how an unwanted Read shows
        // up. The -99 keeps a refused sink from passing for the intended status.
        fakeToolkit().onRead = [plaintext, status](FakeIo &io) {
            return plaintext.empty() ? status : io.sink(plaintext) != 0 ? -99 : status;
        };
    }
};

TEST_F(SocketDataTest, UnknownHandlesAreNotSockets) {
    // Zeroed before each call, so the error left by the previous one cannot satisfy the next
    // check.
    SSLSetLastError(0);
    EXPECT_EQ(upper.send(9999, "a", 1, 0), -1);
    EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
    SSLSetLastError(0);
    EXPECT_EQ(upper.recv(9999, buffer, 1, 0), -1);
    EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
    SSLSetLastError(0);
    EXPECT_EQ(upper.close(9999), -1);
    EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
    EXPECT_EQ(fakeToolkit().count(SLOT_WRITE) + fakeToolkit().count(SLOT_READ) +
                  fakeToolkit().count(SLOT_CLOSE),
              0u);
}

TEST_F(SocketDataTest, SendResults) {
    // Success returns the full length of 5. A transport failure returns -1 but adds no error of
    // its own, while a toolkit status of 9 appears as ERR_TOOLKIT_BASE + 9 both as the last error
    // and as the socket's pending error.
    struct Case {
        int32_t status;
        int32_t result;
        int32_t lastError;  // 55 when nothing is reported
        int32_t pending;
    } cases[] = {
        {0, 5, 55, 0},
        {TK_TRANSPORT_FAILED, -1, 55, 0},
        {9, -1, ERR_TOOLKIT_BASE + 9, ERR_TOOLKIT_BASE + 9},
    };
    for (const Case &c : cases) {
        fakeToolkit().onWrite = [&](FakeIo &io) {
            io.drawAll();
            return c.status;
        };
        SSLSetLastError(55);
        EXPECT_EQ(upper.send(handle, "hello", 5, 0), c.result) << c.status;
        EXPECT_EQ(SSLGetLastError(), c.lastError) << c.status;
        // Reading the pending error also clears it, so the rows can share one handle.
        expectPendingError(handle, c.pending, std::to_string(c.status));
    }
}

// One Read delivers ten bytes: four go to the host and six wait. The call with length 0 takes none
// of them, and the call for 100 returns just those six rather than asking the toolkit for more.
TEST_F(SocketDataTest, ReceiveDeliversWaitingBytesWithoutAskingTheToolkit) {
    readGives("0123456789", 0);
    int32_t result = 0;
    EXPECT_EQ(receive(4, &result), "0123");
    EXPECT_EQ(fakeToolkit().count(SLOT_READ), 1u);
    EXPECT_EQ(receive(0, &result), "");
    EXPECT_EQ(result, 0);  // a length of 0 leaves the bytes waiting
    EXPECT_EQ(receive(100, &result), "456789");
    EXPECT_EQ(fakeToolkit().count(SLOT_READ), 1u);
}

// Plaintext that fits goes straight into the host's buffer; what the host
// gets, call by call, is what it would get through the receive buffer: up to
// its length at once, in order, the rest on later calls without a Read.
TEST_F(SocketDataTest, ReceiveGivesTheSameBytesWhereverTheyFit) {
    // With chunks "0123" and "4567" and a length of 6, the first receive must return "012345",
    // crossing the chunk boundary, and the second "67". The row with an empty chunk in the middle
    // checks that a sink of no bytes neither ends nor reorders the data.
    struct Case {
        std::vector<std::string> chunks;  // the sinks of one Read
        int32_t length;                   // the first receive's
    } cases[] = {
        {{"0123456789"}, 10}, {{"0123456789"}, 4},     {{"0123", "4567"}, 100},
        {{"0123", "4567"}, 6}, {{"0123", "4567"}, 4},  {{"01", "", "23"}, 3},
        {{"0123", "45", "6789"}, 7},
    };
    for (const Case &c : cases) {
        std::string all;
        for (const std::string &chunk : c.chunks) all += chunk;
        SCOPED_TRACE(all + " to a receive of " + std::to_string(c.length));
        fakeToolkit().onRead = [&c](FakeIo &io) {
            for (const std::string &chunk : c.chunks)
                if (io.sink(chunk) != 0) return -99;
            return 0;
        };
        size_t reads = fakeToolkit().count(SLOT_READ);
        int32_t result = 0;
        std::string first = all.substr(0, (size_t)c.length);
        EXPECT_EQ(receive(c.length, &result), first);
        // When everything fitted there is nothing left over, and another receive would start a new
        // Read and spoil the count below.
        if (first.size() < all.size()) {
            EXPECT_EQ(receive(100, &result), all.substr(first.size()));
        }
        EXPECT_EQ(fakeToolkit().count(SLOT_READ), reads + 1);
    }
    readGives("abcde", TK_CLOSE_ALERT);  // bytes and the alert in one call that fits
    int32_t result = 0;
    EXPECT_EQ(receive(8, &result), "abcde");
    EXPECT_EQ(findSecureSocket(handle)->closeAlertReceived, 1);
    // The script would deliver "abcde" again, so a result of 0 shows that the remembered alert
    // ended the stream without a second Read.
    receive(8, &result);
    EXPECT_EQ(result, 0);
}

// A Read that succeeds without plaintext must not return 0, which a host would take for the end of
// the stream. Both statuses become -1 with would-block, as the last error and as the pending
// error.
TEST_F(SocketDataTest, ReceiveWithNothingDeliveredWouldBlock) {
    for (int32_t status : {0, TK_READ_ACCEPTED}) {
        readGives("", status);
        int32_t result = 0;
        receive(16, &result);
        EXPECT_EQ(result, -1) << status;
        EXPECT_EQ(SSLGetLastError(), WSA_E_WOULDBLOCK) << status;
        expectPendingError(handle, WSA_E_WOULDBLOCK, std::to_string(status));
    }
}

// The five bytes outlast the first receive, which takes "abc". The alert is already recorded then,
// yet "de" still comes out before the stream ends, and the later calls keep answering 0 from that
// single Read.
TEST_F(SocketDataTest, CloseAlertWithBytesDrainsThenEndsForGood) {
    readGives("abcde", TK_CLOSE_ALERT);
    int32_t result = 0;
    EXPECT_EQ(receive(3, &result), "abc");
    EXPECT_EQ(findSecureSocket(handle)->closeAlertReceived, 1);
    EXPECT_EQ(receive(3, &result), "de");
    for (int k = 0; k < 3; ++k) {
        receive(3, &result);
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(fakeToolkit().count(SLOT_READ), 1u);
}

// Unlike an alert that arrives with bytes, this one is not recorded in closeAlertReceived, so the
// next receive asks the toolkit again and can still deliver data.
TEST_F(SocketDataTest, CloseAlertWithoutBytesEndsThisCallOnly) {
    readGives("", TK_CLOSE_ALERT);
    int32_t result = 0;
    receive(8, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(findSecureSocket(handle)->closeAlertReceived, 0);
    readGives("late", 0);
    EXPECT_EQ(receive(8, &result), "late");
    EXPECT_EQ(fakeToolkit().count(SLOT_READ), 2u);
}

// A failing Read with nothing to deliver; and one that delivered bytes first,
// which reach the host before the failure does, on the next call.
TEST_F(SocketDataTest, FailingReadsAfterAnyBytesTheyDelivered) {
    struct Case {
        const char *what;
        int32_t status;
        bool peerCloses;
        int32_t result;
        int32_t lastError;  // 55 when nothing is reported
        int32_t pending;
    } cases[] = {
        {"transport failure", TK_TRANSPORT_FAILED, false, -1, 55, 0},
        {"toolkit error", 7, false, -1, ERR_TOOLKIT_BASE + 7, ERR_TOOLKIT_BASE + 7},
        // The end of the stream without a close alert: 10054 for the thread only.
        {"peer closed", TK_TRANSPORT_FAILED, true, 0, WSA_E_CONNRESET, 0},
        {"peer closed, toolkit error", 7, true, 0, WSA_E_CONNRESET, 0},
    };
    for (const char *delivered : {"", "tail"}) {
        for (const Case &c : cases) {
            lower().incoming.clear();
            if (c.peerCloses) lower().incoming.push_back(closed());
            std::string plaintext = delivered;
            fakeToolkit().onRead = [&](FakeIo &io) {
                if (!plaintext.empty() && io.sink(plaintext) != 0) return -99;
                if (!lower().incoming.empty() && io.read(16) != TK_TRANSPORT_FAILED) return -98;
                return c.status;
            };
            int32_t result = 0;
            size_t reads = fakeToolkit().count(SLOT_READ);
            SSLSetLastError(55);
            if (!plaintext.empty()) {
                EXPECT_EQ(receive(16, &result), plaintext) << c.what;
                EXPECT_EQ(SSLGetLastError(), 55) << c.what;
                plaintext.clear();  // the next Read delivers nothing and fails again
            }
            receive(16, &result);
            EXPECT_EQ(result, c.result) << c.what << " after '" << delivered << "'";
            EXPECT_EQ(SSLGetLastError(), c.lastError) << c.what;
            expectPendingError(handle, c.pending, c.what);
            EXPECT_EQ(fakeToolkit().count(SLOT_READ), reads + (*delivered ? 2 : 1)) << c.what;
            findSecureSocket(handle)->peerClosed = 0;
        }
    }
}

// Every receive at the end of the stream returns 0; the thread's last error
// then tells a whole stream (the peer's close alert: 0) from one that ended
// without the alert and may have been cut short (10054), also on every later
// receive, and after bytes that came before the end.
TEST_F(SocketDataTest, EndOfStreamTellsWhetherTheCloseAlertCame) {
    struct Case {
        const char *what;
        std::string before;  // plaintext delivered ahead of the end
        bool closeAlert;     // else the lower socket ends without one
        int32_t lastError;
    } cases[] = {
        {"close alert", "", true, 0},
        {"bytes, then the close alert", "tail", true, 0},
        {"the end without the alert", "", false, WSA_E_CONNRESET},
        {"bytes, then the end without the alert", "tail", false, WSA_E_CONNRESET},
    };
    for (const Case &c : cases) {
        lower().incoming.clear();
        SocketHandle other = connectedSocket();
        std::swap(handle, other);
        // A closed lower socket keeps reporting its end, as a real one does.
        for (int k = 0; k < 4 && !c.closeAlert; ++k) lower().incoming.push_back(closed());
        std::string plaintext = c.before;
        bool alert = c.closeAlert;
        fakeToolkit().onRead = [&plaintext, alert](FakeIo &io) {
            if (!plaintext.empty() && io.sink(plaintext) != 0) return -99;
            plaintext.clear();
            return alert ? TK_CLOSE_ALERT : io.readUntilData();
        };
        int32_t result = 0;
        if (!c.before.empty()) {
            EXPECT_EQ(receive(16, &result), c.before) << c.what;
        }
        for (int k = 0; k < 2; ++k) {
            SSLSetLastError(55);
            receive(16, &result);
            EXPECT_EQ(result, 0) << c.what;
            EXPECT_EQ(SSLGetLastError(), c.lastError) << c.what;
        }
        EXPECT_EQ(upper.close(handle), 0) << c.what;
        handle = other;
    }
}

TEST_F(SocketDataTest, BadBuffersAreRefusedBeforeTheToolkit) {
    EXPECT_EQ(upper.send(handle, nullptr, 4, 0), -1);
    EXPECT_EQ(SSLGetLastError(), 10014);
    EXPECT_EQ(upper.send(handle, "abc", -1, 0), -1);
    EXPECT_EQ(upper.recv(handle, nullptr, 4, 0), -1);
    EXPECT_EQ(SSLGetLastError(), 10014);
    EXPECT_EQ(upper.recv(handle, buffer, -5, 0), -1);
    EXPECT_EQ(fakeToolkit().count(SLOT_WRITE) + fakeToolkit().count(SLOT_READ), 0u);
    // A null buffer is refused only when there is a length to go with it. This call comes after
    // the count check, so the test does not settle whether an empty send reaches the toolkit.
    EXPECT_EQ(upper.send(handle, nullptr, 0, 0), 0);  // nothing to send is no fault
}

// The alert goes out only on an open established connection; the drain
// follows only a sent alert, and only while the peer's own has not come.
TEST_F(SocketDataTest, CloseSendsTheAlertOnlyOnAnOpenEstablishedConnection) {
    struct Case {
        const char *what;
        bool established;
        bool peerClosed;
        bool alertReceived;
        int32_t closeStatus;
        int32_t lowerResult;
        // Whether the toolkit's Close is called, not whether it works: in the "alert fails" row
        // this is true although nothing reaches the lower interface.
        bool alert;
        bool drains;
        int32_t result;
        int32_t lastError;  // 55 when nothing is reported
    } cases[] = {
        {.what = "established", .established = true, .peerClosed = false, .alertReceived = false,
         .closeStatus = 0, .lowerResult = 0, .alert = true, .drains = true, .result = 0,
         .lastError = 55},
        {.what = "lower close result passes", .established = true, .peerClosed = false,
         .alertReceived = false, .closeStatus = 0, .lowerResult = 3, .alert = true,
         .drains = true, .result = 3, .lastError = 55},
        {.what = "connect failed", .established = false, .peerClosed = false,
         .alertReceived = false, .closeStatus = 0, .lowerResult = 3, .alert = false,
         .drains = false, .result = 3, .lastError = 55},
        {.what = "peer closed", .established = true, .peerClosed = true, .alertReceived = false,
         .closeStatus = 0, .lowerResult = 0, .alert = false, .drains = false, .result = 0,
         .lastError = 55},
        {.what = "peer's close alert already in", .established = true, .peerClosed = false,
         .alertReceived = true, .closeStatus = 0, .lowerResult = 0, .alert = true,
         .drains = false, .result = 0, .lastError = 55},
        {.what = "alert fails", .established = true, .peerClosed = false, .alertReceived = false,
         .closeStatus = 5, .lowerResult = 0, .alert = true, .drains = false, .result = -1,
         .lastError = ERR_TOOLKIT_BASE + 5},
    };
    // The fixture's own socket goes first, so that the registry can be expected to be empty at the
    // end.
    upper.close(handle);
    for (const Case &c : cases) {
        SocketHandle socket = openSocket();
        SecureSocket *record = findSecureSocket(socket);
        // The socket is never connected; its state is written straight into the record, which
        // allows combinations such as an alert already received. The pointer must not be used
        // after the close below.
        record->established = c.established;
        record->peerClosed = c.peerClosed;
        record->closeAlertReceived = c.alertReceived;
        fakeToolkit().result[SLOT_CLOSE] = c.closeStatus;
        fakeToolkit().onRead = [](FakeIo &) { return TK_CLOSE_ALERT; };  // the peer answers at once
        lower().closeResult = c.lowerResult;
        lower().sent.clear();
        size_t alerts = fakeToolkit().count(SLOT_CLOSE);
        size_t reads = fakeToolkit().count(SLOT_READ);
        size_t closes = lower().count("close");
        SSLSetLastError(55);
        EXPECT_EQ(upper.close(socket), c.result) << c.what;
        EXPECT_EQ(SSLGetLastError(), c.lastError) << c.what;
        EXPECT_EQ(fakeToolkit().count(SLOT_CLOSE), alerts + (c.alert ? 1 : 0)) << c.what;
        EXPECT_EQ(fakeToolkit().count(SLOT_READ), reads + (c.drains ? 1 : 0)) << c.what;
        // The explicit length matters: built from the literal alone, the string would stop at the
        // first zero byte, after three bytes.
        std::string alert("\x15\x03\x03\x00\x02\x01\x00", 7);
        EXPECT_EQ(lower().sent, c.alert && c.closeStatus == 0 ? alert : "") << c.what;
        EXPECT_EQ(lower().count("close"), closes + 1) << c.what;  // exactly one lower close
        EXPECT_EQ(findSecureSocket(socket), nullptr) << c.what;
        // The handle is gone even when close returned -1, so a failed close must not be retried by
        // the host.
        EXPECT_EQ(upper.send(socket, "a", 1, 0), -1);
        EXPECT_EQ(SSLGetLastError(), WSA_E_NOTSOCK);
    }
    EXPECT_EQ(state.registry->count, 0);
    EXPECT_TRUE(fakeToolkit().liveSessions.empty());
}

class CloseDrainTest : public SocketTest {
  protected:
    SocketHandle handle = SOCKET_NONE;
    // Starting with recordIdle makes each wait an entry in idleCalls() instead of a real delay.
    // The list is cleared last, so waits made while connecting are not counted.
    void SetUp() override {
        SocketTest::SetUp();
        startWithIdle(5000);
        handle = connectedSocket();
        idleCalls().clear();
    }
};

// After its alert, close reads what the peer still sends, through netRead,
// into a sink that is not the receive buffer's, until the peer's alert, the
// end of the stream, a failure, the wait allowance (5000 ms in 10 ms steps:
// 502 waits) or a MiB of plaintext; then the lower close, whose result stands.
TEST_F(CloseDrainTest, ReadsUntilThePeerIsDoneOrABoundIsReached) {
    // At 64 KiB a Read, the limit of 1 MiB is reached after 16 Reads.
    const std::string chunk(64 * 1024, 'p');
    struct Case {
        const char *what;
        std::function<int32_t(FakeIo &, int call)> read;
        bool peerCloses;
        // The allowance covers waits wherever they happen: one Read that waits inside itself uses
        // all 502, while a Read that returns at once without data is repeated 502 times with one
        // wait for each.
        size_t reads;
        size_t waits;
    } cases[] = {
        {"the peer's close alert after some data",
         [](FakeIo &io, int call) { return call == 0 ? io.sink("late answer") : TK_CLOSE_ALERT; },
         false, 2, 0},
        {"the end of the stream", [](FakeIo &io, int) { return io.readUntilData(); }, true, 1, 0},
        {"a failure", [](FakeIo &, int) { return 7; }, false, 1, 0},
        {"the wait allowance", [](FakeIo &io, int) { return io.readUntilData(); }, false, 1, 502},
        {"a Read that never reads", [](FakeIo &, int) { return TK_OK; }, false, 502, 502},
        {"a Read that never reads, status 20", [](FakeIo &, int) { return TK_READ_ACCEPTED; },
         false, 502, 502},
        {"a peer that keeps streaming", [&](FakeIo &io, int) { return io.sink(chunk); }, false,
         DRAIN_PLAINTEXT_LIMIT / chunk.size(), 0},
    };
    upper.close(handle);
    for (const Case &c : cases) {
        handle = connectedSocket();
        lower().incoming.clear();
        if (c.peerCloses) lower().incoming.push_back(closed());
        int call = 0;
        fakeToolkit().onRead = [&](FakeIo &io) {
            EXPECT_EQ(io.netRead, netRead) << c.what;
            EXPECT_NE(io.plainSink, plainSink) << c.what << ": the plaintext is discarded";
            return c.read(io, call++);
        };
        // A value other than 0 and -1 shows that the lower close's own result is passed through,
        // however the drain ended.
        lower().closeResult = 3;
        size_t reads = fakeToolkit().count(SLOT_READ);
        idleCalls().clear();
        EXPECT_EQ(upper.close(handle), 3) << c.what;
        EXPECT_EQ(fakeToolkit().count(SLOT_READ) - reads, c.reads) << c.what;
        EXPECT_EQ(idleCalls().size(), c.waits) << c.what;
        EXPECT_EQ(lower().calls.back().slot, "close") << c.what << ": the lower close comes last";
        EXPECT_EQ(findSecureSocket(handle), nullptr) << c.what;
    }
    EXPECT_TRUE(fakeToolkit().liveSessions.empty());
}

// A peer that resets the connection instead of answering the alert has
// thrown away what it had not read: close fails with the reset's reason,
// after the one lower close, where the end of the stream or a peer that
// stays silent leaves the lower close's result.
TEST_F(CloseDrainTest, AResetDuringTheDrainFailsTheClose) {
    struct Case {
        const char *what;
        RecvStep answer;
        int32_t result;
        int32_t lastError;
    } cases[] = {
        {"a reset", failure(10054), -1, 10054},
        {"another lower failure", failure(10053), -1, 10053},
        {"the end of the stream", closed(), 3, 0},
        {"silence until the allowance is spent", wouldBlock(), 3, 0},
    };
    upper.close(handle);
    for (const Case &c : cases) {
        handle = connectedSocket();
        lower().incoming.clear();
        lower().incoming.push_back(c.answer);  // then would-block for ever
        fakeToolkit().onRead = [](FakeIo &io) { return io.readUntilData(); };
        lower().closeResult = 3;
        size_t closes = lower().count("close");
        SSLSetLastError(77);
        EXPECT_EQ(upper.close(handle), c.result) << c.what;
        // Only a failing close promises a last error, so the zeros in the other rows are never
        // compared.
        if (c.result == -1) {
            EXPECT_EQ(SSLGetLastError(), c.lastError) << c.what;
        }
        EXPECT_EQ(lower().count("close"), closes + 1) << c.what;
        EXPECT_EQ(findSecureSocket(handle), nullptr) << c.what;
    }
    EXPECT_TRUE(fakeToolkit().liveSessions.empty());
}

// A whole connection's life leaves no block and no session behind.
TEST_F(SocketDataTest, NothingStaysBehindAConnection) {
    // The fixture's connection is closed before the watch is installed, so that only the new
    // connection's blocks are watched.
    upper.close(handle);
    AllocationWatch::install();
    SocketHandle socket = connectedSocket();
    EXPECT_EQ(upper.send(socket, "ping", 4, 0), 4);
    // Only 100 of the 300 bytes are received, so close has to release a receive buffer that still
    // holds data.
    readGives(std::string(300, 'r'), 0);
    int32_t result = 0;
    handle = socket;
    EXPECT_EQ(receive(100, &result).size(), 100u);
    EXPECT_EQ(upper.close(socket), 0);
    EXPECT_EQ(AllocationWatch::live(), 0);
    EXPECT_TRUE(fakeToolkit().liveSessions.empty());
}

}  // namespace
