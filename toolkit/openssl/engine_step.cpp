// Runs one engine operation to its end, retrying while it would block.  Every
// retry goes through the transport callbacks again (netRead counts the wait
// and calls the host's idle routine); an engine that asks for a retry without
// having called them is stopped after a few tries instead of spinning.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "engine_reason.h"
#include "failure_reason.h"
#include "records.h"

// Consecutive would-block answers without a transport call that are tolerated.
constexpr int IDLE_RETRY_LIMIT = 16;

int engineWriteAll(SSL *engine, void *argument) {
    EngineBytes *bytes = (EngineBytes *)argument;
    return SSL_write_ex(engine, bytes->data, bytes->length, &bytes->moved);
}

int engineReadSome(SSL *engine, void *argument) {
    EngineBytes *bytes = (EngineBytes *)argument;
    return SSL_read_ex(engine, bytes->data, bytes->length, &bytes->moved);
}

// SSL_get_error and the failure reason read the thread's error queue, so
// every engine call whose errors are read afterwards starts with the queue
// empty.  ERR_clear_error resets all of the queue's slots even when it holds
// nothing: a tenth of the instructions of a 1 KiB Write or Read, when it ran
// twice per call.  Looking first costs a quarter of that.
void emptyErrorQueue() {
    if (ERR_peek_error() != 0) ERR_clear_error();
}

// A step begins without a failure and without its reason.  Calls refused at
// once (no engine, no handshake) leave the reason alone: a host that closes a
// socket whose connect failed still finds the reason of that failure.
void beginStep(VarnexSession *session) {
    session->transportStatus = TK_OK;
    failureReasonClear();
}

static int retryWhileBlocked(VarnexSession *session, EngineOp op, void *argument,
                             bool retryWouldBlock, int *sslError) {
    int idleRetries = 0;
    for (;;) {
        uint32_t callsBefore = session->transportCalls;
        emptyErrorQueue();
        int result = op(session->engine, argument);
        if (result > 0) return TK_OK;
        int error = SSL_get_error(session->engine, result);
        bool wouldBlock = (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) &&
                          session->transportStatus == TK_OK;
        if (!wouldBlock || !retryWouldBlock) {
            *sslError = error;
            return -1;
        }
        idleRetries = session->transportCalls == callsBefore ? idleRetries + 1 : 0;
        if (idleRetries > IDLE_RETRY_LIMIT) {
            *sslError = SSL_ERROR_SSL;
            return -1;
        }
    }
}

int engineStep(VarnexSession *session, EngineOp op, void *argument, bool retryWouldBlock,
               int *sslError) {
    session->waitInTransport = retryWouldBlock ? 1 : 0;
    int result = retryWhileBlocked(session, op, argument, retryWouldBlock, sslError);
    session->waitInTransport = 0;
    return result;
}

int32_t dataFailureStatus(VarnexSession *session, int sslError) {
    if (session->transportStatus != TK_OK) return session->transportStatus;
    if (sslError == SSL_ERROR_ZERO_RETURN) return TK_CLOSE_ALERT;
    unsigned long error = ERR_peek_error();
    if (error != 0) session->stoppedBy = ERR_reason_error_string(error);
    failureReasonFromEngine();
    forgetSession(session);
    return VARNEX_PROTOCOL_ERROR;
}
