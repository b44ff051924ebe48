// The server's certificate, checked by the toolkit after the platform's
// handshake (the platform's own check is turned off, as Wine has none):
//   1. the chain, built by the chain engine with the trusted roots as an
//      additional store, must have no error but an untrusted root (ours are
//      unknown to the system) or unknown revocation, and its top must be one
//      of our roots; with the system's trust store, no error at all.  The
//      trust status is read explicitly because Wine's policy check accepts
//      a partial chain;
//      Every element's extended key usage must allow a server, and a
//      server named in its common name alone is not trusted beneath any
//      name constraint (chain_rules.cpp): Wine's engine checks neither;
//   2. one of its DNS names must match the expected name through the
//      library's routine, while a name check is registered;
//   3. the platform's SSL policy, with the server name, must agree.
// An untrusted chain fails with 58, a wrong name with 59.
#include "failure_reason.h"
#include "records.h"

static const char *SERVER_AUTHENTICATION = szOID_PKIX_KP_SERVER_AUTH;

// The SSL policy's flag for "do not check the name" (wininet.h's value).
constexpr DWORD IGNORE_SERVER_NAME = 0x00001000;

constexpr DWORD NOT_CHECKED = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

static const CERT_CHAIN_CONTEXT *buildChain(const SchannelSession *session,
                                            const CERT_CONTEXT *leaf) {
    HCERTSTORE additional = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (additional == nullptr) return nullptr;
    CertAddStoreToCollection(additional, leaf->hCertStore, 0, 0);
    if (session->trustedRoots != nullptr)
        CertAddStoreToCollection(additional, session->trustedRoots, 0, 0);
    CERT_CHAIN_PARA parameters = {};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = (LPSTR *)&SERVER_AUTHENTICATION;
    // Our own roots need nothing from the network.
    DWORD flags = session->trustedRoots != nullptr ? CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL : 0;
    const CERT_CHAIN_CONTEXT *chain = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf, nullptr, additional, &parameters, flags, nullptr,
                                 &chain))
        chain = nullptr;
    CertCloseStore(additional, 0);
    return chain;
}

static bool chainTrusted(const SchannelSession *session, const CERT_CHAIN_CONTEXT *chain) {
    DWORD errors = chain->TrustStatus.dwErrorStatus & ~NOT_CHECKED;
    if (session->trustedRoots == nullptr) return errors == 0;
    if ((errors & ~CERT_TRUST_IS_UNTRUSTED_ROOT) != 0 || chain->cChain == 0) return false;
    const CERT_SIMPLE_CHAIN *simple = chain->rgpChain[0];
    if (simple->cElement == 0) return false;
    return isTrustedRoot(session->trustedRoots,
                         simple->rgpElement[simple->cElement - 1]->pCertContext);
}

static DWORD policyVerdict(const SchannelSession *session, const CERT_CHAIN_CONTEXT *chain) {
    wchar_t name[EXPECTED_NAME_MAX + 1];
    size_t i = 0;
    for (; session->expectedName[i] != 0; i++) name[i] = (wchar_t)(uint8_t)session->expectedName[i];
    name[i] = 0;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = session->checkName ? 0 : IGNORE_SERVER_NAME;
    ssl.pwszServerName = session->checkName ? name : nullptr;
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.dwFlags = session->trustedRoots != nullptr ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        return (DWORD)CERT_E_UNTRUSTEDROOT;
    return status.dwError;
}

static int32_t verdict(const SchannelSession *session, const CERT_CONTEXT *leaf,
                       const CERT_CHAIN_CONTEXT *chain) {
    if (chain == nullptr || !chainTrusted(session, chain)) {
        failureReasonSet("the server's certificate chain is not trusted (0x%lx)",
                         chain == nullptr ? 0ul : (unsigned long)chain->TrustStatus.dwErrorStatus);
        return VARNEX_CERTIFICATE_UNTRUSTED;
    }
    if (!chainAllowsServers(chain)) {
        failureReasonSet("a certificate in the server's chain is not for servers "
                         "(its extended key usage lacks serverAuth)");
        return VARNEX_CERTIFICATE_UNTRUSTED;
    }
    if (session->checkName && chainHasNameConstraints(chain) && !certificateHasDnsName(leaf)) {
        failureReasonSet("the server's certificate names it in its common name alone, "
                         "which its issuer's name constraints cannot vouch for");
        return VARNEX_CERTIFICATE_UNTRUSTED;
    }
    if (session->checkName &&
        !certificateHasName(leaf, session->expectedName, session->context->nameCompare)) {
        failureReasonSet("the server's certificate is not for %s", session->expectedName);
        return TK_NAME_MISMATCH;
    }
    DWORD policy = policyVerdict(session, chain);
    if (policy == 0) return TK_OK;
    failureReasonSet("the platform's SSL policy refused the server's certificate (0x%08lx)",
                     (unsigned long)policy);
    return policy == (DWORD)CERT_E_CN_NO_MATCH ? TK_NAME_MISMATCH : VARNEX_CERTIFICATE_UNTRUSTED;
}

int32_t checkServerCertificate(SchannelSession *session) {
    const CERT_CONTEXT *leaf = nullptr;
    if (QueryContextAttributesW(&session->engine, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) !=
            SEC_E_OK ||
        leaf == nullptr) {
        failureReasonSet("the server sent no certificate");
        return VARNEX_CERTIFICATE_UNTRUSTED;
    }
    const CERT_CHAIN_CONTEXT *chain = buildChain(session, leaf);
    int32_t status = verdict(session, leaf, chain);
    if (chain != nullptr) CertFreeCertificateChain(chain);
    CertFreeCertificateContext(leaf);
    if (status != TK_OK)
        sendAlert(session, status == TK_NAME_MISMATCH ? TLS1_ALERT_BAD_CERTIFICATE
                                                      : TLS1_ALERT_UNKNOWN_CA);
    return status;
}
