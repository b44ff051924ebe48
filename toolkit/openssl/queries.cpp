// What a session negotiated: the cipher's strength and the bytes each record
// adds to its plaintext.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <string.h>

#include "records.h"

constexpr int32_t RECORD_HEADER_BYTES = 5;
constexpr int32_t TLS13_CONTENT_TYPE_BYTES = 1;

int32_t BV_CALL varnexGetSessionStrength(ToolkitSession handle) {
    VarnexSession *session = sessionOf(handle);
    if (session == nullptr || session->engine == nullptr || !session->handshakeDone) return 0;
    return SSL_get_cipher_bits(session->engine, nullptr);
}

static int32_t aeadTagBytes(const SSL_CIPHER *cipher) {
    return strstr(SSL_CIPHER_get_name(cipher), "CCM8") != nullptr ||
                   strstr(SSL_CIPHER_get_name(cipher), "CCM_8") != nullptr
               ? 8
               : 16;
}

// Nonce bytes sent in every TLS 1.2 AEAD record: GCM and CCM carry 8,
// ChaCha20-Poly1305 none.
static int32_t explicitNonceBytes(int cipherNid) {
    return cipherNid == NID_chacha20_poly1305 ? 0 : 8;
}

static int32_t cbcOverhead(const SSL_CIPHER *cipher) {
    const EVP_CIPHER *algorithm = EVP_get_cipherbynid(SSL_CIPHER_get_cipher_nid(cipher));
    const EVP_MD *digest = EVP_get_digestbynid(SSL_CIPHER_get_digest_nid(cipher));
    int32_t block = algorithm != nullptr ? EVP_CIPHER_get_block_size(algorithm) : 16;
    int32_t mac = digest != nullptr ? EVP_MD_get_size(digest) : 0;
    // The IV, the MAC, and padding of up to a whole block (its length byte included).
    return block + mac + block;
}

int32_t BV_CALL varnexGetSessionPacketOverhead(ToolkitSession handle) {
    VarnexSession *session = sessionOf(handle);
    if (session == nullptr || session->engine == nullptr || !session->handshakeDone) return 0;
    const SSL_CIPHER *cipher = SSL_get_current_cipher(session->engine);
    if (cipher == nullptr) return 0;
    if (SSL_version(session->engine) >= TLS1_3_VERSION)
        return RECORD_HEADER_BYTES + TLS13_CONTENT_TYPE_BYTES + aeadTagBytes(cipher);
    if (SSL_CIPHER_is_aead(cipher))
        return RECORD_HEADER_BYTES + explicitNonceBytes(SSL_CIPHER_get_cipher_nid(cipher)) +
               aeadTagBytes(cipher);
    return RECORD_HEADER_BYTES + cbcOverhead(cipher);
}
