// The expected server name: read from the library's field when a handshake
// starts, refused unless it is a plain DNS name, sent as the server name
// indication, and checked against the certificate's DNS names through the
// library's routine (a wildcard's star matched here first).
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <string.h>

#include "certificate_text.h"
#include "engine_reason.h"
#include "expected_name.h"
#include "failure_reason.h"
#include "peer_checks.h"
#include "records.h"

static_assert(sizeof(((VarnexSession *)nullptr)->expectedName) == EXPECTED_NAME_MAX + 1,
              "the session holds a whole expected name");

int32_t prepareServerName(VarnexSession *session) {
    const VarnexContext *context = session->context;
    session->checkName = context->nameCompare != nullptr;
    session->nameMismatch = 0;
    int32_t status =
        takeExpectedName(session->checkName ? context->expectedName : nullptr, session->expectedName);
    if (status != TK_OK || !nameForServerIndication(session->expectedName)) return status;
    return SSL_set_tlsext_host_name(session->engine, session->expectedName) == 1 ? TK_OK
                                                                                : TK_OUT_OF_MEMORY;
}

static bool nameMatches(const VarnexSession *session, const unsigned char *data, int length) {
    return length > 0 && certificateNameMatches(data, (size_t)length, session->expectedName,
                                                session->context->nameCompare);
}

// Subject alternative DNS names; *present tells whether there was any.
static bool alternativeNameMatches(const VarnexSession *session, X509 *certificate,
                                   bool *present) {
    GENERAL_NAMES *names =
        (GENERAL_NAMES *)X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr);
    bool matched = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !matched; i++) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
        if (name->type != GEN_DNS) continue;
        *present = true;
        matched = nameMatches(session, ASN1_STRING_get0_data(name->d.dNSName),
                              ASN1_STRING_length(name->d.dNSName));
    }
    GENERAL_NAMES_free(names);
    return matched;
}

static bool commonNameMatches(const VarnexSession *session, X509 *certificate) {
    X509_NAME *subject = X509_get_subject_name(certificate);
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        unsigned char *text = nullptr;
        int length = ASN1_STRING_to_UTF8(
            &text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
        bool matched = length > 0 && nameMatches(session, text, length);
        OPENSSL_free(text);
        if (matched) return true;
    }
    return false;
}

static bool certificateNameMatches(const VarnexSession *session, X509 *certificate) {
    if (session->expectedName[0] == 0) return false;  // an empty name matches nothing
    bool alternativeNames = false;
    if (alternativeNameMatches(session, certificate, &alternativeNames)) return true;
    return !alternativeNames && commonNameMatches(session, certificate);
}

// The engine's verdict in its own words, with where in the chain it fell.
static void explainChainFailure(X509_STORE_CTX *store) {
    int error = X509_STORE_CTX_get_error(store);
    char subject[256] = "";
    X509 *certificate = X509_STORE_CTX_get_current_cert(store);
    if (certificate != nullptr)
        certificateNameText(X509_get_subject_name(certificate), subject, sizeof subject);
    failureReasonSet("%s (verify error %d at depth %d%s%s)", X509_verify_cert_error_string(error),
                     error, X509_STORE_CTX_get_error_depth(store), subject[0] ? ", " : "", subject);
}

static void explainNameMismatch(const VarnexSession *session, X509 *certificate) {
    char names[VARNEX_FAILURE_REASON_MAX + 1];
    certificateDnsNamesText(certificate, names, sizeof names);
    failureReasonSet("the certificate is for %s, not for %s", names[0] ? names : "no DNS name",
                     session->expectedName[0] ? session->expectedName : "an empty name");
}

// The pins come after the name: a mismatch there says more.
static int pinnedKeyCheck(VarnexSession *session, X509_STORE_CTX *store) {
    if (pinnedKeyMatches(X509_STORE_CTX_get_current_cert(store))) return 1;
    session->peerCheckFailure = VARNEX_PINNED_KEY_MISMATCH;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// Runs inside the engine's chain verification: the chain's verdict stands,
// the server's own certificate must carry the expected name as well, and its
// key must match a pin when there are pins.
int certificateCallback(int preverifyOk, X509_STORE_CTX *store) {
    if (!preverifyOk) explainChainFailure(store);
    if (!preverifyOk || X509_STORE_CTX_get_error_depth(store) != 0) return preverifyOk;
    SSL *engine =
        (SSL *)X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx());
    VarnexSession *session = engine == nullptr ? nullptr : (VarnexSession *)SSL_get_app_data(engine);
    if (session == nullptr) return 0;
    if (!session->checkName) return pinnedKeyCheck(session, store);
    X509 *certificate = X509_STORE_CTX_get_current_cert(store);
    if (certificateNameMatches(session, certificate)) return pinnedKeyCheck(session, store);
    explainNameMismatch(session, certificate);
    session->nameMismatch = 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    return 0;
}

int32_t handshakeFailureStatus(VarnexSession *session) {
    if (session->transportStatus != TK_OK) return session->transportStatus;
    if (session->nameMismatch) return TK_NAME_MISMATCH;
    if (session->peerCheckFailure != 0) return session->peerCheckFailure;
    if (SSL_get_verify_result(session->engine) != X509_V_OK) return VARNEX_CERTIFICATE_UNTRUSTED;
    failureReasonFromEngine();
    return VARNEX_HANDSHAKE_FAILED;
}
