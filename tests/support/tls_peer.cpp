#include "tls_peer.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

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
