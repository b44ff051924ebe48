// A large transfer each way through the upper interface, checked by digests,
// against an in-process OpenSSL server on loopback.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include "e2e_fixture.h"

namespace {

// That is 64 times 1 MiB, or 67108864 bytes. It must stay a multiple of 1 MiB, because the server
// sends the download in whole pieces of that size.
constexpr size_t TRANSFER_BYTES = 64u << 20;

TEST(Transfer, SixtyFourMebibytesEachWayArriveIntact) {
    world();
    setGateway("!", 0);
    ASSERT_EQ(SSLSetCommonName("server.test"), 0);
    SSLSetProtocolVersion(3);
    const std::string download = pattern(TRANSFER_BYTES, 7);
    // The lambda holds download by reference, so download is declared first: locals are destroyed
    // in reverse order, and the server goes before the string it sends from.
    TcpServer server([&download](int fd) {
        SSL_CTX *context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(context, world().serverCert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context, world().serverKey.c_str(), SSL_FILETYPE_PEM);
        SSL *ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            // Reads the upload whole, answers with its digest, then sends the download.
            EVP_MD_CTX *hash = EVP_MD_CTX_new();
            EVP_DigestInit(hash, EVP_sha256());
            std::vector<char> buffer(1 << 16);
            size_t total = 0;
            while (total < TRANSFER_BYTES) {
                int got = SSL_read(ssl, buffer.data(), (int)buffer.size());
                // An upload that ends early leaves a digest of what came so far, which then fails
                // the client's comparison.
                if (got <= 0) break;
                EVP_DigestUpdate(hash, buffer.data(), (size_t)got);
                total += (size_t)got;
            }
            unsigned char digest[32];
            EVP_DigestFinal(hash, digest, nullptr);
            EVP_MD_CTX_free(hash);
            SSL_write(ssl, digest, sizeof digest);
            for (size_t sent = 0; sent < download.size(); sent += 1 << 20)
                SSL_write(ssl, download.data() + sent, 1 << 20);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        SSL_CTX_free(context);
    });
    SocketHandle handle = SOCKET_NONE;
    ASSERT_EQ(openTls("server.test", server.port(), &handle), 0);
    const std::string upload = pattern(TRANSFER_BYTES, 3);
    // The server holds back its digest until it has read the upload, so sending everything before
    // the first receive does not leave both sides waiting.
    ASSERT_TRUE(sendAll(handle, upload));
    EXPECT_EQ(receive(handle, 32), digestOf(upload));
    bool ended = false;
    // Asking for one byte more than expected lets surplus data show in the size, and makes the
    // read run on to the server's close.
    std::string received = receive(handle, TRANSFER_BYTES + 1, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(received.size(), TRANSFER_BYTES);
    EXPECT_TRUE(digestOf(received) == digestOf(download));
    world().tls.close(handle);
    SSLSetProtocolVersion(1);
}

}  // namespace
