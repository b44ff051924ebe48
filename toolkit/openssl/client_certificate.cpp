// The client certificate every later handshake offers to a server that asks
// for one: loaded once from its files when the host sets it, checked against
// its key there, and handed to each engine object as its handshake begins.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <string.h>
#include <strings.h>

#include <mutex>

#include "failure_reason.h"
#include "peer_checks.h"
#include "records.h"

namespace {

struct LoadedCertificate {
    X509 *certificate;
    EVP_PKEY *key;
    STACK_OF(X509) *chain;  // the certificates after the first, may be null
};

std::mutex guard;
LoadedCertificate current;

void release(LoadedCertificate *loaded) {
    X509_free(loaded->certificate);
    EVP_PKEY_free(loaded->key);
    sk_X509_pop_free(loaded->chain, X509_free);
    memset(loaded, 0, sizeof *loaded);
}

// The engine's first queued reason, for the words after what we tried.
const char *engineWords() {
    unsigned long error = ERR_peek_error();
    const char *reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    return reason != nullptr ? reason : "no reason given";
}

bool refuse(const char *format, const char *file) {
    failureReasonSet(format, file, engineWords());
    return false;
}

bool endsWith(const char *text, const char *tail) {
    size_t length = strlen(text), tailLength = strlen(tail);
    return length >= tailLength && strcasecmp(text + length - tailLength, tail) == 0;
}

bool pkcs12File(const char *file) { return endsWith(file, ".p12") || endsWith(file, ".pfx"); }

// The password for an encrypted PEM key; none makes the read fail rather
// than ask on a terminal.
int keyPassword(char *buffer, int size, int, void *password) {
    if (password == nullptr) return 0;
    size_t length = strlen((const char *)password);
    if (length > (size_t)size) return 0;
    memcpy(buffer, password, length);
    return (int)length;
}

bool loadPkcs12(const char *file, const char *password, LoadedCertificate *loaded) {
    BIO *input = BIO_new_file(file, "rb");
    if (input == nullptr) return refuse("%s cannot be read (%s)", file);
    PKCS12 *bundle = d2i_PKCS12_bio(input, nullptr);
    BIO_free(input);
    if (bundle == nullptr) return refuse("%s is not a PKCS#12 file (%s)", file);
    const char *given = password != nullptr ? password : "";
    // The integrity check is what a wrong password fails first.
    bool opened = PKCS12_verify_mac(bundle, given, -1) == 1 &&
                  PKCS12_parse(bundle, given, &loaded->key, &loaded->certificate, &loaded->chain) == 1;
    PKCS12_free(bundle);
    if (!opened) return refuse("%s does not open with the password given (%s)", file);
    if (loaded->certificate != nullptr && loaded->key != nullptr) return true;
    failureReasonSet("%s holds no %s", file, loaded->certificate == nullptr ? "certificate" : "private key");
    return false;
}

// The first certificate of the PEM file, and those after it as its chain.
bool loadPemCertificates(const char *file, LoadedCertificate *loaded) {
    BIO *input = BIO_new_file(file, "r");
    if (input == nullptr) return refuse("%s cannot be read (%s)", file);
    loaded->certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr);
    loaded->chain = sk_X509_new_null();
    X509 *next;
    while (loaded->chain != nullptr && (next = PEM_read_bio_X509(input, nullptr, nullptr, nullptr)) != nullptr)
        if (sk_X509_push(loaded->chain, next) == 0) X509_free(next);
    BIO_free(input);
    if (loaded->certificate == nullptr) return refuse("%s holds no PEM certificate (%s)", file);
    ERR_clear_error();  // the end of the file ends the chain
    return true;
}

// Whether the PEM file has a block of a private key, encrypted or not: a key
// that does not read is then a matter of its password.
bool holdsPemKey(const char *file) {
    BIO *input = BIO_new_file(file, "r");
    bool found = false;
    char *name = nullptr, *header = nullptr;
    unsigned char *data = nullptr;
    long length = 0;
    while (!found && input != nullptr && PEM_read_bio(input, &name, &header, &data, &length) == 1) {
        found = strstr(name, "PRIVATE KEY") != nullptr;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    BIO_free(input);
    return found;
}

bool loadPemKey(const char *file, const char *password, LoadedCertificate *loaded) {
    BIO *input = BIO_new_file(file, "r");
    if (input == nullptr) return refuse("%s cannot be read (%s)", file);
    loaded->key = PEM_read_bio_PrivateKey(input, nullptr, keyPassword, (void *)password);
    BIO_free(input);
    if (loaded->key != nullptr) return true;
    if (!holdsPemKey(file)) {
        failureReasonSet("%s holds no PEM private key", file);
        return false;
    }
    return refuse("the private key in %s does not open: a wrong or missing password (%s)", file);
}

// The engine takes a certificate only under the contexts' security level (a
// key too small, a weak signature): said now rather than at each handshake.
bool acceptedByEngine(const char *file, const LoadedCertificate *loaded) {
    SSL_CTX *trial = SSL_CTX_new(TLS_client_method());
    if (trial == nullptr) return refuse("%s could not be tried (%s)", file);
    SSL_CTX_set_security_level(trial, CONTEXT_SECURITY_LEVEL);
    bool accepted = SSL_CTX_use_certificate(trial, loaded->certificate) == 1 &&
                    SSL_CTX_use_PrivateKey(trial, loaded->key) == 1;
    SSL_CTX_free(trial);
    return accepted ? true : refuse("the certificate in %s is refused (%s)", file);
}

bool load(const VarnexClientCertificate *given, LoadedCertificate *loaded) {
    if (given->storeThumbprint != nullptr) {
        failureReasonSet("certificate stores are not this toolkit's: give a PEM or PKCS#12 file");
        return false;
    }
    const char *file = given->certificateFile;
    if (file == nullptr || file[0] == 0) {
        failureReasonSet("no certificate file was given");
        return false;
    }
    if (pkcs12File(file) && given->keyFile != nullptr) {
        failureReasonSet("%s holds its own key: no key file goes with a PKCS#12 file", file);
        return false;
    }
    if (pkcs12File(file)) {
        if (!loadPkcs12(file, given->password, loaded)) return false;
    } else {
        const char *keyFile = given->keyFile != nullptr ? given->keyFile : file;
        if (!loadPemCertificates(file, loaded) || !loadPemKey(keyFile, given->password, loaded))
            return false;
    }
    if (X509_check_private_key(loaded->certificate, loaded->key) != 1) {
        failureReasonSet("the private key in %s does not match the certificate in %s",
                         given->keyFile != nullptr ? given->keyFile : file, file);
        return false;
    }
    return acceptedByEngine(file, loaded);
}

}  // namespace

bool applyClientCertificate(SSL *engine) {
    std::lock_guard<std::mutex> held(guard);
    if (current.certificate == nullptr) return true;
    return SSL_use_certificate(engine, current.certificate) == 1 &&
           SSL_use_PrivateKey(engine, current.key) == 1 &&
           (current.chain == nullptr || SSL_set1_chain(engine, current.chain) == 1);
}

extern "C" __attribute__((visibility("default"))) int32_t BV_CALL
varnexSetClientCertificate(const VarnexClientCertificate *given) {
    failureReasonClear();
    LoadedCertificate loaded{};
    if (given != nullptr && !load(given, &loaded)) {
        release(&loaded);
        ERR_clear_error();
        return VARNEX_CLIENT_CERTIFICATE_UNUSABLE;
    }
    std::lock_guard<std::mutex> held(guard);
    release(&current);
    current = loaded;
    peerChecksChanged();
    return TK_OK;
}
