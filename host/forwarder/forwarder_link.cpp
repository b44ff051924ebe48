// The life of one forwarded connection, written straight through: every call
// that would wait suspends this connection's fiber alone.
//
// One socket's send and receive must never run at the same time, so the
// receive is entered only when the TLS socket is readable and nothing from
// the client waits to go out.  The receive policy is the client's: the
// toolkit is started with VARNEX_START_READ_RETURNS where it has it, so a
// receive woken by the server's TLS 1.3 session tickets alone comes back
// with 10035 instead of waiting for plaintext.  With a toolkit whose receive
// always waits, that receive would hold the client's first bytes back until
// the server speaks; the first receive then waits until the client has sent
// something, or has been quiet for FIRST_WORDS_MS (a server that speaks
// first is then heard that much later).
//
// One connection's bulk never holds the others: a turn of the loop forwards
// at most TURN_BYTES of what the server sent, and a connection with more to
// give takes its next turn after everyone else's.
#include "forwarder_link.h"

#include <stdio.h>
#include <string.h>

#include "client_platform.h"
#include "connection.h"
#include "error_meaning.h"
#include "failover.h"
#include "forwarder_fiber.h"
#include "forwarder_lower.h"
#include "forwarder_system.h"
#include "varnex.h"

namespace {

constexpr int64_t FIRST_WORDS_MS = 250;
constexpr int32_t CHUNK = 16 * 1024;  // one TLS record's plaintext
constexpr int32_t TURN_BYTES = 4 * CHUNK;
constexpr int32_t WSA_E_CONNRESET_CODE = 10054;

struct Flow {
    Link *link;
    SocketHandle handle = SOCKET_NONE;  // upper and lower handle alike
    bool clientEnded = false;           // the client shut its sending side
    bool serverEnded = false;           // the server ended its stream
    bool clientSpoke = false;
    bool serverPending = false;  // the library may hold more of the server's bytes
    int64_t establishedMs = 0;
    int64_t lastMovedMs = 0;     // a byte last went either way
    bool failed = false;
    ConnectionRecord record;  // what a service's worker is told
    char buffer[CHUNK];
};

// The one line a failure gets, kept for the connection's record.  A
// service's worker says it in the connection's end line instead.
void noteFailure(Flow *flow, int32_t code, const std::string &line) {
    flow->failed = true;
    flow->record.code = code;
    flow->record.failure = line;
    if (flow->link->setup->worker == nullptr) fprintf(stderr, "brenvale-connect: %s\n", line.c_str());
}

std::string connectionName(const Flow *flow) {
    return "connection " + std::to_string(flow->link->number) + " from " + flow->link->peer;
}

void logFailure(Flow *flow, const char *stage, int32_t code, const char *reason) {
    if (flow->failed) return;
    noteFailure(flow, code,
                connectionName(flow) + ": " + stage + " failed: " + std::to_string(code) + ": " +
                    errorMeaning(code) + (reason[0] != 0 ? ": " : "") + reason);
}

// error 0: the connection stayed idle past --idle-timeout.
void logLocalFailure(Flow *flow, const char *what, int error) {
    if (flow->failed) return;
    std::string why = error != 0 ? failureText(error)
                                 : "no byte moved either way for " +
                                       std::to_string(flow->link->setup->idleTimeoutMs) +
                                       " ms (--idle-timeout)";
    noteFailure(flow, -1, connectionName(flow) + ": " + what + ": " + why);
}

void logLibraryFailure(Flow *flow, const char *stage) {
    int32_t code = SSLGetLastError();
    logFailure(flow, stage, code, code >= ERR_TOOLKIT_BASE ? toolkitFailureReason() : "");
}

// A gateway that wants credentials may close the connection that asked for
// them; they go with the next one, as the client's own connect does.
constexpr int CONNECT_ATTEMPTS = 2;

// The toolkit's facts are the thread's last handshake's: this one's, read
// before the fiber can wait again and another connection's handshake ends.
void noteHandshake(Flow *flow) {
    ConnectionRecord &record = flow->record;
    record.handshakeMs = flow->establishedMs - flow->link->acceptedMs;
    const VarnexPeerFacts *facts = toolkitPeerFacts();
    if (facts != nullptr) {
        record.protocol = facts->protocol;
        record.cipher = facts->cipher;
    }
    record.resumed = toolkitHandshakeResumed();
}

// tcpConnected tells, after a failure, whether the TCP connection was made.
bool connectOnce(Flow *flow, const SocketAddressIn &destination, bool *tcpConnected) {
    const LinkSetup &setup = *flow->link->setup;
    *tcpConnected = false;
    flow->handle = setup.tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    if (flow->handle == SOCKET_NONE) return false;
    if (setup.tls.connect(flow->handle, &destination, sizeof destination) == 0)
        return true;
    int32_t code = SSLGetLastError();
    *tcpConnected = forwarderLowerConnected(flow->handle);
    setup.tls.close(flow->handle);
    flow->handle = SOCKET_NONE;
    SSLSetLastError(code);
    return false;
}

bool connectWithCredentials(Flow *flow, const SocketAddressIn &destination, bool *tcpConnected) {
    for (int attempt = 1; !connectOnce(flow, destination, tcpConnected); ++attempt) {
        if (attempt < CONNECT_ATTEMPTS &&
            SSLGetLastError() == ERR_TOOLKIT_BASE + VARNEX_RELAY_CREDENTIALS_NEXT)
            continue;
        return false;
    }
    return true;
}

// The failover choices in turn; a move to the next is logged.  The
// library's gateway and expected name are set again before each connect:
// another connection may have set them for its own choice meanwhile (the
// name is the same for all, failoverNameFault).
bool connectToAChoice(Flow *flow) {
    const std::vector<LinkChoice> &choices = flow->link->setup->choices;
    bool tcpConnected = false;
    if (choices.empty()) return connectWithCredentials(flow, flow->link->setup->destination, &tcpConnected);
    for (size_t k = 0; k < choices.size(); ++k) {
        std::string error;
        applyPeerChoice(choices[k].options, &error);
        if (connectWithCredentials(flow, choices[k].destination, &tcpConnected)) return true;
        int32_t code = SSLGetLastError();
        if (k + 1 == choices.size() || !failoverMovesOn(code, tcpConnected)) return false;
        fprintf(stderr, "brenvale-connect: %s: %s failed before TLS: %d: %s; trying %s next\n",
                connectionName(flow).c_str(), choicePeer(choices[k].options).c_str(), (int)code,
                errorMeaning(code), choicePeer(choices[k + 1].options).c_str());
        SSLSetLastError(code);
    }
    return false;
}

bool connectTls(Flow *flow) {
    if (!connectToAChoice(flow)) {
        logLibraryFailure(flow, "connect");
        return false;
    }
    flow->establishedMs = monotonicMilliseconds();
    flow->lastMovedMs = flow->establishedMs;
    noteHandshake(flow);
    return true;
}

// When --idle-timeout closes the connection; -1 without one.
int64_t idleDeadline(const Flow *flow) {
    uint32_t idle = flow->link->setup->idleTimeoutMs;
    return idle == 0 ? -1 : flow->lastMovedMs + idle;
}

bool idleTooLong(Flow *flow) {
    int64_t deadline = idleDeadline(flow);
    if (deadline < 0 || monotonicMilliseconds() < deadline) return false;
    logLocalFailure(flow, "closed", 0);
    return true;
}

void noteMoved(Flow *flow) { flow->lastMovedMs = monotonicMilliseconds(); }

// The earlier of a wait's own time limit and the idle one.
void boundByIdleness(const Flow *flow, FiberWait *wait) {
    int64_t idle = idleDeadline(flow);
    if (idle >= 0 && (wait->deadlineMs < 0 || idle < wait->deadlineMs)) wait->deadlineMs = idle;
}

// Every byte to the client, waiting while its socket is full.
bool writeToClient(Flow *flow, const char *data, size_t length) {
    while (length > 0) {
        int32_t chunk = length < (size_t)CHUNK ? (int32_t)length : CHUNK;
        int32_t written = plainSend(flow->link->plainFd, data, chunk);
        int failure = written < 0 ? socketFailure() : nothingWrittenFailure();
        if (written > 0) {
            data += written;
            length -= (size_t)written;
            flow->record.bytesDown += (uint64_t)written;
            noteMoved(flow);
            continue;
        }
        if (written < 0 && failureIsInterruption(failure)) continue;
        if (written < 0 && failureIsWouldBlock(failure)) {
            FiberWait wait;
            wait.fd[0] = flow->link->plainFd;
            wait.events[0] = POLLOUT;
            boundByIdleness(flow, &wait);
            fiberSuspend(&wait);
            if (wait.revents[0] == 0 && idleTooLong(flow)) return false;
            continue;
        }
        logLocalFailure(flow, "writing to the client", failure);
        return false;
    }
    return true;
}

bool sendToServer(Flow *flow, const char *data, int32_t length) {
    const SocketInterface &tls = flow->link->setup->tls;
    while (length > 0) {
        int32_t taken = tls.send(flow->handle, data, length, 0);
        if (taken <= 0) {
            logLibraryFailure(flow, "send");
            return false;
        }
        data += taken;
        length -= taken;
        flow->record.bytesUp += (uint64_t)taken;
        noteMoved(flow);
    }
    return true;
}

// The client's end goes on as a TLS half-close: our close alert, after which
// the server's answer is still received.  The library's send carries the
// toolkit's request for it (nothing else sends on this thread in between:
// the request is taken before the send can wait).  A toolkit without the
// request has no half-close: the server then hears nothing until the close.
bool passOnClientEnd(Flow *flow) {
    flow->clientEnded = true;
    // A server that has ended gets our alert from the close that follows.
    if (flow->serverEnded || !requestEndSending()) return true;
    if (flow->link->setup->tls.send(flow->handle, flow->buffer, 0, 0) == 0) return true;
    logLibraryFailure(flow, "sending the close alert");
    return false;
}

// What the client sent, to the server.
bool forwardFromClient(Flow *flow) {
    int32_t got = plainReceive(flow->link->plainFd, flow->buffer, sizeof flow->buffer);
    int failure = got < 0 ? socketFailure() : 0;
    if (got < 0 && (failureIsInterruption(failure) || failureIsWouldBlock(failure))) return true;
    if (got < 0) {
        logLocalFailure(flow, "reading from the client", failure);
        return false;
    }
    if (got == 0) return passOnClientEnd(flow);
    flow->clientSpoke = true;
    return sendToServer(flow, flow->buffer, got);
}

// After the client's end a server may stop with an error of its own
// instead of its close alert (one that takes our alert as the end of the
// whole connection and drops the socket).  What the server sent before it
// has been passed on, so its direction ends here as an end, not as a reset:
// noted once, not counted as this connection's failure.
bool serverEndedAfterClient(Flow *flow) {
    int32_t code = SSLGetLastError();
    const char *reason = code >= ERR_TOOLKIT_BASE ? toolkitFailureReason() : "";
    fprintf(stderr, "brenvale-connect: connection %llu from %s: after the client's end the server "
                    "ended with %d: %s%s%s\n",
            (unsigned long long)flow->link->number, flow->link->peer.c_str(), (int)code,
            errorMeaning(code), reason[0] != 0 ? ": " : "", reason);
    flow->serverEnded = true;
    plainShutSending(flow->link->plainFd);
    return true;
}

// The server's stream ended.  Without its close alert, while the client
// still waits for the answer, the answer may be cut: the client is reset,
// so that it cannot take it for a whole one.  (After the client's end many
// servers drop the connection without an alert of their own; that end is
// passed on as an end.)
bool serverEnded(Flow *flow) {
    flow->serverEnded = true;
    bool cut = SSLGetLastError() == WSA_E_CONNRESET_CODE || forwarderLowerEnded(flow->handle);
    if (cut && !flow->clientEnded) {
        logFailure(flow, "receive", WSA_E_CONNRESET_CODE,
                   "the server ended the stream without its close alert");
        return false;
    }
    plainShutSending(flow->link->plainFd);
    return true;
}

// Receives until the library holds nothing more, or this turn's share is
// used: a receive that fills the whole chunk may have left bytes in the
// library's buffer, where no poll of the socket can see them; one that gives
// less has handed over everything.
bool forwardFromServer(Flow *flow) {
    const SocketInterface &tls = flow->link->setup->tls;
    flow->serverPending = false;
    for (int32_t forwarded = 0; forwarded < TURN_BYTES;) {
        int32_t got = tls.recv(flow->handle, flow->buffer, CHUNK, 0);
        if (got == 0) return serverEnded(flow);
        if (got < 0) {
            if (SSLGetLastError() == WSA_E_WOULDBLOCK) return true;
            if (flow->clientEnded) return serverEndedAfterClient(flow);
            logLibraryFailure(flow, "receive");
            return false;
        }
        noteMoved(flow);
        if (!writeToClient(flow, flow->buffer, (size_t)got)) return false;
        if (got < CHUNK) return true;
        forwarded += got;
    }
    flow->serverPending = true;
    return true;
}

bool mayReceive(const Flow *flow) {
    return !flow->serverEnded &&
           (receiveReturnsEarly() || flow->clientSpoke ||
            monotonicMilliseconds() >= flow->establishedMs + FIRST_WORDS_MS);
}

// Copies both ways until both have ended or one fails.  The client's bytes
// go first: a receive may wait for the answer to them.
bool copyStreams(Flow *flow) {
    while (!(flow->clientEnded && flow->serverEnded)) {
        FiberWait wait;
        if (!flow->clientEnded) {
            wait.fd[0] = flow->link->plainFd;
            wait.events[0] = POLLIN;
        }
        if (flow->serverPending) {
            wait.deadlineMs = monotonicMilliseconds();  // at once, after the others' turn
        } else if (mayReceive(flow)) {
            wait.fd[1] = flow->handle;
            wait.events[1] = POLLIN;
        } else if (!flow->serverEnded) {
            wait.deadlineMs = flow->establishedMs + FIRST_WORDS_MS;
        }
        boundByIdleness(flow, &wait);
        fiberSuspend(&wait);
        if (wait.revents[0] != 0) {
            if (!forwardFromClient(flow)) return false;
        } else if (wait.revents[1] != 0 || flow->serverPending) {
            if (!forwardFromServer(flow)) return false;
        } else if (idleTooLong(flow)) {
            return false;
        }
    }
    return true;
}

// A failed connection is reset towards the client, so a cut answer never
// looks like a complete one.
void closeClient(Flow *flow) {
    fiberForget(flow->link->plainFd);
    plainClose(flow->link->plainFd, flow->failed);
}

// A service's worker hears of the connection; --listen's forwarder does not.
void tellBegun(Flow *flow) {
    const ForwarderWorker *worker = flow->link->setup->worker;
    flow->record.number = flow->link->number;
    flow->record.client = flow->link->peer;
    if (worker != nullptr && worker->began != nullptr) worker->began(flow->record);
}

void tellEnded(Flow *flow) {
    const ForwarderWorker *worker = flow->link->setup->worker;
    if (worker == nullptr || worker->ended == nullptr) return;
    flow->record.durationMs = monotonicMilliseconds() - flow->link->acceptedMs;
    worker->ended(flow->record);
}

}  // namespace

void runLink(void *argument) {
    Link *link = (Link *)argument;
    Flow *flow = new Flow{};
    flow->link = link;
    tellBegun(flow);
    bool whole = connectTls(flow) && copyStreams(flow);
    // A copy cut short needs nothing more from the server: the close sends
    // our alert and lets go at once, instead of reading on while a server
    // that keeps sending holds the connection.
    if (!whole && flow->handle != SOCKET_NONE) forwarderLetGo(flow->handle);
    // The close's own result says nothing the copy has not logged already
    // (after the client's end our alert is out and no second one is sent).
    if (flow->handle != SOCKET_NONE) link->setup->tls.close(flow->handle);
    closeClient(flow);
    *link->activeCount -= 1;
    tellEnded(flow);
    delete flow;
    delete link;
}
