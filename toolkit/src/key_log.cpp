// SSLKEYLOGFILE: when the variable names a file at context creation, every
// session's secrets are appended to it in the NSS key-log format (one
// "LABEL client-random secret" line each), so a capture of the traffic can
// be read in a protocol analyser.  For debugging only: whoever reads the
// file reads every session made while it was named.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "records.h"

// The path lives with the engine's context, which sessions hold a reference
// to: a session may outlive the toolkit context that made it.
static void freePath(void *, void *path, CRYPTO_EX_DATA *, int, long, void *) {
    OPENSSL_free(path);
}

static int pathIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freePath);
    return index;
}

// Opened for each line and closed again: a line is written whole by one
// append, and the context holds no descriptor a host might not expect.
// Created readable by its owner alone; a file that exists keeps its mode.
static void appendKeyLogLine(const SSL *engine, const char *line) {
    const char *path = (const char *)SSL_CTX_get_ex_data(SSL_get_SSL_CTX(engine), pathIndex());
    if (path == nullptr) return;
    int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) return;  // a log that cannot be written never fails a handshake
    size_t length = strlen(line);
    char *whole = (char *)OPENSSL_malloc(length + 1);
    if (whole != nullptr) {
        memcpy(whole, line, length);
        whole[length] = '\n';
        ssize_t written = write(file, whole, length + 1);
        (void)written;
        OPENSSL_clear_free(whole, length + 1);
    }
    close(file);
}

bool keyLogAttach(SSL_CTX *engine) {
    const char *named = getenv("SSLKEYLOGFILE");
    if (named == nullptr || named[0] == 0) return true;
    if (pathIndex() < 0) return false;
    char *path = OPENSSL_strdup(named);
    if (path == nullptr || SSL_CTX_set_ex_data(engine, pathIndex(), path) != 1) {
        OPENSSL_free(path);
        return false;
    }
    SSL_CTX_set_keylog_callback(engine, appendKeyLogLine);
    return true;
}
