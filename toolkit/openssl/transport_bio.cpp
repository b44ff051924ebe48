// The only place where the engine meets the library's transport callbacks:
// a BIO whose read is netRead and whose write is netWrite.  A would-block of
// netRead becomes the BIO's retry flag; any failing status is kept in the
// session so the slot reports it.
#include <openssl/bio.h>

#include "records.h"

static int transportRead(BIO *bio, char *buffer, int length) {
    BIO_clear_retry_flags(bio);
    VarnexSession *session = (VarnexSession *)BIO_get_data(bio);
    if (session->transportStatus != TK_OK) return -1;
    if (session->netRead == nullptr || length <= 0) {
        session->transportStatus = TK_TRANSPORT_FAILED;
        return -1;
    }
    uint32_t received = 0;
    int32_t status = TK_OK;
    // netRead answers a would-block with a counted wait and no bytes.  In a
    // step that waits, the next read follows here at once: a retry handed to
    // the engine would unwind the record layer and enter it again, with an
    // SSL_get_error, for every wait.
    do {
        session->transportCalls++;
        status = session->netRead((uint8_t *)buffer, (uint32_t)length, &received, session->record);
    } while (status == TK_OK && received == 0 && session->waitInTransport);
    if (status != TK_OK) {
        session->transportStatus = status;
        return -1;
    }
    if (received == 0) {
        BIO_set_retry_read(bio);
        return -1;
    }
    return received > (uint32_t)length ? length : (int)received;
}

static int transportWrite(BIO *bio, const char *data, int length) {
    BIO_clear_retry_flags(bio);
    VarnexSession *session = (VarnexSession *)BIO_get_data(bio);
    if (session->transportStatus != TK_OK) return -1;
    if (session->netWrite == nullptr || length < 0) {
        session->transportStatus = TK_TRANSPORT_FAILED;
        return -1;
    }
    session->transportCalls++;
    // netWrite takes every byte or fails; it never asks for a retry.
    int32_t status = session->netWrite((const uint8_t *)data, (uint32_t)length, session->record);
    if (status != TK_OK) {
        session->transportStatus = status;
        return -1;
    }
    return length;
}

static long transportControl(BIO *, int command, long, void *) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

static int transportCreate(BIO *bio) {
    BIO_set_init(bio, 1);
    return 1;
}

static BIO_METHOD *transportMethod() {
    // Made once and kept for the life of the process, like OpenSSL's own methods.
    static BIO_METHOD *method = nullptr;
    if (method != nullptr) return method;
    BIO_METHOD *made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                    "brenvale transport");
    if (made == nullptr) return nullptr;
    BIO_meth_set_write(made, transportWrite);
    BIO_meth_set_read(made, transportRead);
    BIO_meth_set_ctrl(made, transportControl);
    BIO_meth_set_create(made, transportCreate);
    method = made;
    return method;
}

BIO *transportBioNew(VarnexSession *session) {
    BIO_METHOD *method = transportMethod();
    if (method == nullptr) return nullptr;
    BIO *bio = BIO_new(method);
    if (bio != nullptr) BIO_set_data(bio, session);
    return bio;
}
