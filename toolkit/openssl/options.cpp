// Protocol versions and suite groups, kept in the context and applied to its
// SSL_CTX when they change, so each new session starts from the parsed lists
// instead of parsing them again.
#include <openssl/ssl.h>

#include "records.h"

// Applies a new version or group; a choice the engine refuses leaves the
// previous one in force.
static int32_t changeOptions(VarnexContext *context, int32_t suites, int32_t version) {
    // The library sets the version again before every connection: an
    // unchanged choice costs nothing.
    if (suites == context->suites && version == context->protocolVersion) return TK_OK;
    int32_t previousSuites = context->suites;
    int32_t previousVersion = context->protocolVersion;
    context->suites = suites;
    context->protocolVersion = version;
    int32_t status = applyContextOptions(context);
    if (status != TK_OK) {
        context->suites = previousSuites;
        context->protocolVersion = previousVersion;
        applyContextOptions(context);
    }
    return status;
}

int32_t BV_CALL varnexSetProtocolVersion(ToolkitContext handle, int32_t version, int32_t) {
    VarnexContext *context = contextOf(handle);
    if (context == nullptr || !varnexProtocolValueKnown(version)) return VARNEX_REFUSED_ARGUMENT;
    return changeOptions(context, context->suites, version);
}

int32_t BV_CALL varnexSetCipherSuites(ToolkitContext handle, const char *group) {
    VarnexContext *context = contextOf(handle);
    int32_t suites = varnexSuiteGroupOf(group);
    if (context == nullptr || suites < 0) return VARNEX_REFUSED_ARGUMENT;
    return changeOptions(context, suites, context->protocolVersion);
}

struct SuiteLists {
    const char *tls12;
    const char *tls13;
    // Named for every group: the first is the one the client's hello carries
    // a key share for, and a system configuration that put another first
    // would cost a HelloRetryRequest (a round trip and a second key
    // exchange) at every server that prefers X25519, as most do.
    const char *groups;
    const char *signatures;  // null: the engine's default signature schemes
};

static const SuiteLists SUITE_LISTS[] = {
    // COM: forward-secret AEAD suites.
    {"ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL",
     "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256",
     "X25519:P-256:P-384", nullptr},
    // GOV: FIPS-approved algorithms only (AES-GCM/CCM, ECDHE on NIST curves, SHA-2).
    {"ECDHE+AESGCM:ECDHE+AESCCM:!aNULL:!SHA1",
     "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_AES_128_CCM_SHA256",
     "P-256:P-384:P-521",
     "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:"
     "RSA+SHA256:RSA+SHA384:RSA+SHA512"},
    // ALL: every authenticated, encrypting suite of the HIGH class.
    {"HIGH:!aNULL:!eNULL:!PSK:!SRP:!3DES",
     "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:"
     "TLS_AES_128_CCM_SHA256:TLS_AES_128_CCM_8_SHA256",
     // The same first three, then the other curves the engine offers by default.
     "X25519:P-256:P-384:X448:P-521", nullptr},
};

// 0: TLS 1.3 alone.  1 (the library's value at load) and 3: TLS 1.2 and 1.3,
// the highest the peer has; a host that never chooses gets TLS 1.3 where the
// server speaks it.  Nothing older than TLS 1.2 for any value.
static int lowestVersion(int32_t protocolVersion) {
    return protocolVersion == 0 ? TLS1_3_VERSION : TLS1_2_VERSION;
}

int32_t applyContextOptions(const VarnexContext *context) {
    SSL_CTX *engine = context->engine;
    const SuiteLists &lists = SUITE_LISTS[context->suites];
    bool applied =
        SSL_CTX_set_min_proto_version(engine, lowestVersion(context->protocolVersion)) == 1 &&
        SSL_CTX_set_max_proto_version(engine, TLS1_3_VERSION) == 1 &&
        SSL_CTX_set_cipher_list(engine, lists.tls12) == 1 &&
        SSL_CTX_set_ciphersuites(engine, lists.tls13) == 1 &&
        SSL_CTX_set1_groups_list(engine, lists.groups) == 1 &&
        (lists.signatures == nullptr || SSL_CTX_set1_sigalgs_list(engine, lists.signatures) == 1);
    return applied ? TK_OK : TK_OUT_OF_MEMORY;
}
