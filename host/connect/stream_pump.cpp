// One thread moves both directions: the library takes no locks, so a socket's
// send and receive must never run at the same time.
//
// The pump waits on standard input and the socket together, so what the
// server sends first (a greeting) appears at once.  It can, because the
// toolkit is started with VARNEX_START_READ_RETURNS: a receive called when
// the socket turned readable with only TLS 1.3 session tickets comes back
// with 10035 instead of waiting inside the toolkit, where the keyboard's line
// would be held back until the server spoke.  Decrypted bytes can wait inside
// the library where poll cannot see them, so a receive that filled the
// buffer is followed by another before the pump waits again.  With a toolkit
// whose receive always waits for plaintext, a terminal's socket is watched
// only once something was sent or received, as before.
//
// With the receive returning early, the library's bound on the wait for the
// first answer to our first data (--timeout) is kept here.
//
// Every way the pump can stop says why: the server's end of the stream, the
// client's own end (--close-on-eof), a failing connection with the library's
// code, or a failing standard input or output.  An end of the stream that
// the lower socket saw fail, or end without the close alert, is told apart
// here, since the upper receive gives 0 for all of them (watched_lower.h).
#include "stream_pump.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "client_platform.h"
#include "failure_report.h"
#include "idle_timeout.h"
#include "input_wait.h"
#include "monotonic_clock.h"
#include "watched_lower.h"

namespace {

constexpr size_t CHUNK = 64 * 1024;
constexpr int PROGRESS_INTERVAL_MS = 1000;
constexpr uint32_t MINIMUM_TIMEOUT_MS = 5000;  // the library's least time-out

// 0 when every byte was written, else the errno of the failure.
int writeAll(int descriptor, const char *data, size_t length) {
    while (length > 0) {
        ssize_t written = write(descriptor, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return EIO;
        data += written;
        length -= (size_t)written;
    }
    return 0;
}

std::string failedBecause(const char *what, int error) {
    return std::string(what) + " failed: " + strerror(error);
}

// The shorter of two poll waits, -1 standing for no limit.
int shorterWait(int first, int second) {
    if (first < 0) return second;
    if (second < 0) return first;
    return first < second ? first : second;
}

bool ready(const WaitEntry &entry) { return (entry.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0; }

struct Pump {
    Pump(const ClientOptions &given, const Connection &open) : options(given), connection(open) {}

    const ClientOptions &options;
    const Connection &connection;
    PumpResult result;
    std::vector<char> buffer = std::vector<char>(CHUNK);
    bool inputOpen = true;
    bool inputIsTerminal = isatty(0) != 0;
    bool receiveReturns = receiveReturnsEarly();
    int64_t answerDeadlineMs = -1;  // set while the first answer is awaited
    uint64_t receivedBeforeFirstSend = 0;
    bool showProgress = false;
    bool progressShown = false;
    int64_t startedMs = monotonicMilliseconds();
    int64_t lastProgressMs = startedMs;
    bool finished = false;

    bool mayReceive() const {
        return receiveReturns || !inputIsTerminal || !inputOpen || result.sent > 0 ||
               result.received > 0;
    }

    // Milliseconds the first answer may still take, or -1.
    int answerMillisecondsLeft() {
        if (answerDeadlineMs < 0) return -1;
        if (lowerTraffic().bytesReceived != receivedBeforeFirstSend) {
            answerDeadlineMs = -1;  // answered
            return -1;
        }
        int64_t left = answerDeadlineMs - monotonicMilliseconds();
        return left > 0 ? (int)left : 0;
    }
    // The library's time-out: --timeout, never below its least.
    uint32_t answerBoundMs() const {
        return options.timeoutMs > MINIMUM_TIMEOUT_MS ? options.timeoutMs : MINIMUM_TIMEOUT_MS;
    }
    void awaitFirstAnswer() {
        if (!receiveReturns || result.sent != 0) return;
        receivedBeforeFirstSend = lowerTraffic().bytesReceived;
        answerDeadlineMs = monotonicMilliseconds() + answerBoundMs();
    }

    // The toolkit's reason is read now: the close that follows would replace it.
    void fail(int32_t code) {
        result.code = code;
        result.reason = toolkitFailureReason();
        finished = true;
    }
    void failLocally(const std::string &why) {
        result.localError = why;
        finished = true;
    }

    void sendInput();
    void receive();
    void streamEnded();
    void progress(bool last);
};

void Pump::sendInput() {
    long got = readStandardInput(buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got < 0) return failLocally(failedBecause("reading standard input", errno));
    if (got == 0) {
        inputOpen = false;
        if (options.closeOnEof) {
            result.clientEnded = true;
            finished = true;
        }
        return;
    }
    awaitFirstAnswer();
    const char *data = buffer.data();
    int32_t left = (int32_t)got;
    while (left > 0) {
        int32_t taken = connection.tls.send(connection.handle, data, left, 0);
        if (taken <= 0) {
            int32_t code = SSLGetLastError();
            result.failedWhile = "sending to";
            return fail(code != 0 ? code : WSA_E_WOULDBLOCK);
        }
        data += taken;
        left -= taken;
        result.sent += (uint64_t)taken;
    }
}

void Pump::receive() {
    // A full chunk may leave more behind in the library's buffer, where poll
    // cannot see it; take it at once.
    for (;;) {
        int32_t got = connection.tls.recv(connection.handle, buffer.data(), (int32_t)buffer.size(), 0);
        if (got == 0) return streamEnded();
        if (got < 0) {
            int32_t code = SSLGetLastError();
            if (code != WSA_E_WOULDBLOCK) fail(code);
            return;
        }
        result.received += (uint64_t)got;
        int error = writeAll(1, buffer.data(), (size_t)got);
        if (error == EPIPE) {
            finished = true;  // the reader went away: nothing more is wanted
            return;
        }
        if (error != 0) return failLocally(failedBecause("writing standard output", error));
        noteLocalProgress();
        if ((size_t)got < buffer.size()) return;
    }
}

// The upper receive's 0: a lower socket that failed, then read as ended, is a
// cut connection; one that ended under the toolkit ended without the close
// alert, which the toolkit would have read and stopped at.
void Pump::streamEnded() {
    finished = true;
    const LowerTraffic &lower = lowerTraffic();
    if (lower.failure != 0)
        result.code = lower.failure;
    else if (lower.endSeen)
        result.endWithoutAlert = true;
}

void Pump::progress(bool last) {
    if (!showProgress) return;
    int64_t nowMs = monotonicMilliseconds();
    if (!last && nowMs - lastProgressMs < PROGRESS_INTERVAL_MS) return;
    if (last && !progressShown) return;
    lastProgressMs = nowMs;
    double elapsed = (double)(nowMs - startedMs) / 1000.0;
    double rate = elapsed > 0 ? (double)(result.sent + result.received) / elapsed : 0;
    fprintf(stderr, "\r%.1f MiB sent, %.1f MiB received, %.1f MiB/s   %s",
            (double)result.sent / 1048576.0, (double)result.received / 1048576.0, rate / 1048576.0,
            last ? "\n" : "");
    progressShown = true;
}

}  // namespace

PumpResult pumpStreams(const ClientOptions &options, const Connection &connection) {
    Pump pump(options, connection);
    pump.showProgress = options.progress && progressMeterFits();
    while (!pump.finished && !closedForIdleness()) {
        WaitEntry watched[2];
        size_t count = 0;
        int inputSlot = -1;
        int socketSlot = -1;
        if (pump.inputOpen) {
            inputSlot = (int)count;
            watched[count++] = readableEntry(standardInputWaitHandle());
        }
        if (pump.mayReceive()) {
            socketSlot = (int)count;
            watched[count++] = readableEntry(connection.handle);
        }
        if (count == 0) break;
        int wait = shorterWait(idleMillisecondsLeft(), pump.answerMillisecondsLeft());
        if (pump.showProgress) wait = shorterWait(wait, PROGRESS_INTERVAL_MS);
        int readyCount = waitForReady(watched, count, wait);
        if (readyCount < 0 && errno != EINTR) {
            pump.failLocally(failedBecause("waiting for the connection and standard input", errno));
            break;
        }
        // Idle only when nothing is ready: what waits is taken first.
        if (readyCount == 0 && closeIfIdle()) break;
        if (readyCount == 0 && pump.answerMillisecondsLeft() == 0) {
            pump.failLocally("no answer from " + connectionName(options) + " within " +
                             std::to_string(pump.answerBoundMs()) +
                             " ms of the first data sent (--timeout)");
            pump.result.peerSilent = true;
            break;
        }
        // Input first: a request waiting on standard input goes out before the
        // receive, which may wait for the answer.
        if (inputSlot >= 0 && ready(watched[inputSlot]))
            pump.sendInput();
        else if (socketSlot >= 0 && ready(watched[socketSlot]))
            pump.receive();
        pump.progress(false);
    }
    pump.progress(true);
    return pump.result;
}
