// SSLKEYLOGFILE: when the variable names a file at context creation, every
// session's secrets are appended to it in the NSS key-log format (one
// "LABEL client-random secret" line each), so a capture of the traffic can
// be read in a protocol analyser.  For debugging only: whoever reads the
// file reads every session made while it was named, so the file must be the
// user's own and readable by nobody else.
#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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

// Said once for the whole process, not once a line.
static void warnOnce(const char *path, const char *why) {
    static int warned = 0;
    if (__atomic_exchange_n(&warned, 1, __ATOMIC_RELAXED)) return;
    fprintf(stderr, "brenvale: SSLKEYLOGFILE %s is not written: %s\n", path, why);
}

// Why a key log that opened is no place for secrets; null when it is one.
static const char *unfitReason(int file) {
    struct stat info;
    if (fstat(file, &info) != 0) return strerror(errno);
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_uid != geteuid()) return "owned by another user";
    if ((info.st_mode & 077) != 0) return "others may read or write it (chmod 600)";
    return nullptr;
}

// The key log, open for appending: created readable by its owner alone
// where new; never through a symbolic link (which might lead to a file of
// another user's), never a file another user owns or may read.  A FIFO is
// opened without waiting for a reader, and then refused.  -1 when refused.
static int openKeyLog(const char *path) {
    int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0 && errno == EEXIST)
        file = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        warnOnce(path, errno == ELOOP ? "a symbolic link" : strerror(errno));
        return -1;
    }
    const char *unfit = unfitReason(file);
    if (unfit != nullptr) {
        warnOnce(path, unfit);
        close(file);
        return -1;
    }
    return file;
}

// Opened for each line and closed again: a line is written whole by one
// append, and the context holds no descriptor a host might not expect.
static void appendKeyLogLine(const SSL *engine, const char *line) {
    const char *path = (const char *)SSL_CTX_get_ex_data(SSL_get_SSL_CTX(engine), pathIndex());
    if (path == nullptr) return;
    int file = openKeyLog(path);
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
