#include "tls_peer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string.h>

static int rememberServerName(SSL *ssl, int *, void *argument) {
    const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    *(std::string *)argument = name != nullptr ? name : "";
    return SSL_TLSEXT_ERR_OK;
}

TlsPeer::TlsPeer(const TestCertificate &server, std::function<void(SSL *)> script,
                 PeerOptions options) {
    signal(SIGPIPE, SIG_IGN);  // a peer writing to a closed end gets EPIPE instead
    int ends[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    client_ = ends[0];
    server_ = ends[1];
    SSL *ssl;
    if (options.sharedContext != nullptr) {
        ssl = SSL_new(options.sharedContext);
    } else {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context_, server.certificate);
        SSL_CTX_use_PrivateKey(context_, server.key);
        if (options.minVersion != 0) SSL_CTX_set_min_proto_version(context_, options.minVersion);
        if (options.maxVersion != 0) SSL_CTX_set_max_proto_version(context_, options.maxVersion);
        if (!options.cipherList.empty()) SSL_CTX_set_cipher_list(context_, options.cipherList.c_str());
        if (options.keyLog != nullptr) {
            SSL_CTX_set_app_data(context_, options.keyLog);
            SSL_CTX_set_keylog_callback(context_, [](const SSL *ssl, const char *line) {
                ((std::string *)SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)))->append(line).append("\n");
            });
        }
        SSL_CTX_set_tlsext_servername_callback(context_, rememberServerName);
        SSL_CTX_set_tlsext_servername_arg(context_, &serverName);
        ssl = SSL_new(context_);
    }
    SSL_set_fd(ssl, server_);
    thread_ = std::thread([ssl, script, this] {
        script(ssl);
        SSL_free(ssl);
        shutdown(server_, SHUT_RDWR);
    });
}

void TlsPeer::closeClient() {
    if (client_ >= 0) close(client_);
    client_ = -1;
}

TlsPeer::~TlsPeer() {
    if (client_ >= 0) shutdown(client_, SHUT_RDWR);
    thread_.join();
    closeClient();
    close(server_);
    SSL_CTX_free(context_);
}

std::string peerRead(SSL *ssl, size_t n) {
    std::string data;
    char buffer[16384];
    while (data.size() < n) {
        int got = SSL_read(ssl, buffer, (int)std::min(sizeof buffer, n - data.size()));
        if (got <= 0) break;
        data.append(buffer, (size_t)got);
    }
    return data;
}

std::string peerReadHeader(SSL *ssl) {
    std::string data;
    char c;
    while (data.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1) data += c;
    return data;
}

void peerWrite(SSL *ssl, const std::string &data) {
    if (!data.empty()) SSL_write(ssl, data.data(), (int)data.size());
}

static ClientIo *io(SecureSocket *record) { return (ClientIo *)record; }

int32_t BV_CALL testNetRead(uint8_t *buffer, uint32_t length, uint32_t *received,
                            SecureSocket *record) {
    ClientIo *client = io(record);
    client->netReads++;
    ssize_t got = recv(client->fd, buffer, length, MSG_DONTWAIT);
    if (got > 0) {
        *received = (uint32_t)got;
        return TK_OK;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        *received = 0;
        if (++client->waits > client->waitLimit) return TK_TRANSPORT_FAILED;
        usleep(1000);
        return TK_OK;
    }
    return TK_TRANSPORT_FAILED;
}

int32_t BV_CALL testNetWrite(const uint8_t *data, uint32_t length, SecureSocket *record) {
    ClientIo *client = io(record);
    uint32_t sent = 0;
    while (sent < length) {
        ssize_t put = send(client->fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
            sent += (uint32_t)put;
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd wait{client->fd, POLLOUT, 0};
            poll(&wait, 1, 10);
        } else {
            return TK_TRANSPORT_FAILED;
        }
    }
    client->bytesWritten += length;
    if (client->writes != nullptr) client->writes->emplace_back((const char *)data, length);
    return TK_OK;
}

int32_t BV_CALL testPlainSource(uint8_t *destination, uint32_t length, uint32_t *count,
                                SecureSocket *record) {
    ClientIo *client = io(record);
    size_t n = std::min<size_t>(length, client->sent.size() - client->sendPosition);
    memcpy(destination, client->sent.data() + client->sendPosition, n);
    client->sendPosition += n;
    *count = (uint32_t)n;
    return TK_OK;
}

int32_t BV_CALL testPlainSink(const uint8_t *data, uint32_t length, SecureSocket *record) {
    ClientIo *client = io(record);
    if (client->sinkFailures > 0) {
        client->sinkFailures--;
        return TK_OUT_OF_MEMORY;
    }
    client->received.append((const char *)data, length);
    return TK_OK;
}
