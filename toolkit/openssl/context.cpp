// The toolkit context: one client SSL_CTX that always verifies the server's
// chain, its trust store and its name check.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string.h>
#include <sys/stat.h>

#include "peer_checks.h"
#include "records.h"

ToolkitContext BV_CALL varnexContextCreate(void) {
    VarnexContext *context = (VarnexContext *)OPENSSL_zalloc(sizeof(VarnexContext));
    if (context == nullptr) return 0;
    context->engine = SSL_CTX_new(TLS_client_method());
    bool ready = context->engine != nullptr &&
                 SSL_CTX_set_default_verify_paths(context->engine) == 1 &&
                 SSL_CTX_set_min_proto_version(context->engine, TLS1_2_VERSION) == 1;
    if (!ready) {
        SSL_CTX_free(context->engine);
        OPENSSL_free(context);
        return 0;
    }
    // Chain verification is on from the start and no slot turns it off.
    SSL_CTX_set_verify(context->engine, SSL_VERIFY_PEER, certificateCallback);
    SSL_CTX_set_security_level(context->engine, CONTEXT_SECURITY_LEVEL);
    judgeStapledStatus(context->engine);
    // The engine's default, set here so no system configuration can clear
    // it: the library's first-reply wait needs the client's TLS 1.3
    // Finished behind a type-20 record in one write (brenvale_toolkit.h, netWrite).
    SSL_CTX_set_options(context->engine, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
    context->suites = VARNEX_SUITES_COM;
    context->protocolVersion = 1;
    if (applyContextOptions(context) != TK_OK || !keyLogAttach(context->engine) ||
        !prepareResumption(context->engine)) {
        varnexContextFree((ToolkitContext)context);
        return 0;
    }
    return (ToolkitContext)context;
}

void BV_CALL varnexContextFree(ToolkitContext handle) {
    VarnexContext *context = contextOf(handle);
    if (context == nullptr) return;
    // Engine objects still attached keep the engine context, and the cache
    // with it, alive; the sessions go now.
    sessionCacheClear(context->engine);
    SSL_CTX_free(context->engine);
    OPENSSL_free(context);
}

static bool isDirectory(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// A new store from the given file and directory, or the system store when
// neither is given; null when a given one does not load.
static X509_STORE *storeFrom(const char *bundleFile, const char *directory) {
    X509_STORE *store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    bool loaded;
    if (bundleFile == nullptr && directory == nullptr) {
        loaded = X509_STORE_set_default_paths(store) == 1;
    } else {
        loaded = true;
        if (bundleFile != nullptr) loaded = X509_STORE_load_file(store, bundleFile) == 1;
        // A directory is searched lazily, so check that it exists now.
        if (loaded && directory != nullptr)
            loaded = isDirectory(directory) && X509_STORE_load_path(store, directory) == 1;
    }
    if (!loaded) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

// first: a PEM bundle file; second: a hashed CA directory; either may be 0.
int32_t BV_CALL varnexSetCAs(ToolkitContext handle, ToolkitValue second, ToolkitValue first) {
    VarnexContext *context = contextOf(handle);
    if (context == nullptr) return VARNEX_REFUSED_ARGUMENT;
    const char *bundleFile = (const char *)first;
    const char *directory = (const char *)second;
    if (bundleFile != nullptr && bundleFile[0] == 0) bundleFile = nullptr;
    if (directory != nullptr && directory[0] == 0) directory = nullptr;
    X509_STORE *store = storeFrom(bundleFile, directory);
    if (store == nullptr) return VARNEX_CA_LOAD_FAILED;
    SSL_CTX_set_cert_store(context->engine, store);  // releases the old store
    // A session verified against other authorities is never resumed.
    sessionCacheClear(context->engine);
    return TK_OK;
}

int32_t BV_CALL varnexSetNameCheck(ToolkitContext handle, NameCompareFn compare,
                                   const char *expectedName) {
    VarnexContext *context = contextOf(handle);
    if (context == nullptr) return VARNEX_REFUSED_ARGUMENT;
    context->nameCompare = compare;
    context->expectedName = compare != nullptr ? expectedName : nullptr;
    return TK_OK;
}
