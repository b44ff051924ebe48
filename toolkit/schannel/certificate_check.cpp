// The server's certificate, checked by the toolkit after the platform's
// handshake (the platform's own check is turned off, as Wine has none):
//   1. the chain, built by the chain engine with the trusted roots as an
//      additional store, must have no error but an untrusted root (ours are
//      unknown to the system), and its top must be one of our roots; with
//      the system's trust store, no error at all.  The trust status is read
//      explicitly because Wine's policy check accepts a partial chain.
//      Every element's extended key usage must allow a server, and a
//      server named in its common name alone is not trusted beneath any
//      name constraint (chain_rules.cpp): Wine's engine checks neither;
//   2. revocation, as the process asked (revocation_check.cpp);
//   3. one of its DNS names must match the expected name through the
//      library's routine, while a name check is registered;
//   4. the platform's SSL policy, with the server name, must agree;
//   5. its public key must match a pin, when pins are set.
// An untrusted chain fails with 58, a wrong name with 59; the reason says
// which element failed and how, in the other toolkit's words.
#include "certificate_text.h"
#include "failure_reason.h"
#include "records.h"

static const char *SERVER_AUTHENTICATION = szOID_PKIX_KP_SERVER_AUTH;

// The SSL policy's flags for "do not check the name" and "leave revocation
// alone" (wininet.h's values): revocation has had its own verdict.
constexpr DWORD IGNORE_SERVER_NAME = 0x00001000;
constexpr DWORD IGNORE_REVOCATION = 0x00000080;

// The chain engine's wait for a revocation list or an OCSP answer.
constexpr DWORD URL_RETRIEVAL_MS = 5000;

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
    parameters.dwUrlRetrievalTimeout = URL_RETRIEVAL_MS;
    // Our own roots need no issuer from the network; revocation data is
    // fetched either way.
    DWORD flags = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    if (session->trustedRoots != nullptr) flags |= CERT_CHAIN_DISABLE_AIA;
    const CERT_CHAIN_CONTEXT *chain = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf, nullptr, additional, &parameters, flags, nullptr,
                                 &chain))
        chain = nullptr;
    CertCloseStore(additional, 0);
    return chain;
}

static const CERT_SIMPLE_CHAIN *mainChain(const CERT_CHAIN_CONTEXT *chain) {
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return nullptr;
    return chain->rgpChain[0];
}

static bool topIsOurRoot(const SchannelSession *session, const CERT_SIMPLE_CHAIN *simple) {
    return isTrustedRoot(session->trustedRoots,
                         simple->rgpElement[simple->cElement - 1]->pCertContext);
}

// Says why the element at depth failed, with its subject.
static void explainElement(const CERT_SIMPLE_CHAIN *simple, DWORD depth, const char *what,
                           DWORD status) {
    char subject[256];
    certificateNameText(&simple->rgpElement[depth]->pCertContext->pCertInfo->Subject, subject,
                        sizeof subject);
    failureReasonSet("%s (chain status 0x%lx at depth %lu%s%s)", what, (unsigned long)status,
                     (unsigned long)depth, subject[0] ? ", " : "", subject);
}

// The first element (from the server's own) with one of the bits.
static bool explainFirst(const CERT_SIMPLE_CHAIN *simple, DWORD bits, const char *what) {
    for (DWORD depth = 0; depth < simple->cElement; depth++) {
        DWORD status = simple->rgpElement[depth]->TrustStatus.dwErrorStatus;
        if ((status & bits) == 0) continue;
        explainElement(simple, depth, what, status);
        return true;
    }
    return false;
}

static const char *timeProblem(const CERT_CONTEXT *certificate) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return CompareFileTime(&now, &certificate->pCertInfo->NotBefore) < 0
               ? "certificate is not yet valid"
               : "certificate has expired";
}

static bool explainTime(const CERT_SIMPLE_CHAIN *simple) {
    for (DWORD depth = 0; depth < simple->cElement; depth++) {
        DWORD status = simple->rgpElement[depth]->TrustStatus.dwErrorStatus;
        if ((status & CERT_TRUST_IS_NOT_TIME_VALID) == 0) continue;
        explainElement(simple, depth, timeProblem(simple->rgpElement[depth]->pCertContext),
                       status);
        return true;
    }
    return false;
}

// 0 for a trusted chain, else 58 or 73 with the reason set.  An issuer
// that cannot be found or is not trusted is told first, as the other
// toolkit tells it, then revocation, time and signatures.
static int32_t chainVerdict(const SchannelSession *session, const CERT_CHAIN_CONTEXT *chain) {
    const CERT_SIMPLE_CHAIN *simple = chain == nullptr ? nullptr : mainChain(chain);
    if (simple == nullptr) {
        failureReasonSet("no certificate chain could be built for the server's certificate");
        return VARNEX_CERTIFICATE_UNTRUSTED;
    }
    DWORD status = chain->TrustStatus.dwErrorStatus & ~REVOCATION_NOT_CHECKED;
    bool ours = session->trustedRoots != nullptr;
    DWORD untrusted = CERT_TRUST_IS_PARTIAL_CHAIN | (ours ? 0 : CERT_TRUST_IS_UNTRUSTED_ROOT);
    if ((status & untrusted) != 0 || (ours && !topIsOurRoot(session, simple))) {
        explainElement(simple, simple->cElement - 1, "unable to get local issuer certificate",
                       status);
        return VARNEX_CERTIFICATE_UNTRUSTED;
    }
    if (ours) status &= ~CERT_TRUST_IS_UNTRUSTED_ROOT;
    if (status == 0) return TK_OK;
    if ((status & CERT_TRUST_IS_REVOKED) != 0) {
        explainFirst(simple, CERT_TRUST_IS_REVOKED, "certificate revoked");
        peerFactsTakeRevocation("revoked");
        return VARNEX_CERTIFICATE_REVOKED;
    }
    if (explainTime(simple)) return VARNEX_CERTIFICATE_UNTRUSTED;
    if (!explainFirst(simple, CERT_TRUST_IS_NOT_SIGNATURE_VALID, "certificate signature failure"))
        explainElement(simple, 0, "the server's certificate chain is not trusted", status);
    return VARNEX_CERTIFICATE_UNTRUSTED;
}

static DWORD policyVerdict(const SchannelSession *session, const CERT_CHAIN_CONTEXT *chain) {
    wchar_t name[EXPECTED_NAME_MAX + 1];
    size_t i = 0;
    for (; session->expectedName[i] != 0; i++) name[i] = (wchar_t)(uint8_t)session->expectedName[i];
    name[i] = 0;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = IGNORE_REVOCATION | (session->checkName ? 0 : IGNORE_SERVER_NAME);
    ssl.pwszServerName = session->checkName ? name : nullptr;
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.dwFlags = session->trustedRoots != nullptr ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
    policy.dwFlags |= CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        return (DWORD)CERT_E_UNTRUSTEDROOT;
    // Wine's policy reports an unknown revocation status whatever the flags.
    if (status.dwError == (DWORD)CERT_E_REVOCATION_FAILURE ||
        status.dwError == (DWORD)CRYPT_E_REVOCATION_OFFLINE ||
        status.dwError == (DWORD)CRYPT_E_NO_REVOCATION_CHECK)
        return 0;
    return status.dwError;
}

static void explainNameMismatch(const SchannelSession *session, const CERT_CONTEXT *leaf) {
    char names[VARNEX_FAILURE_REASON_MAX + 1];
    certificateDnsNamesText(leaf, names, sizeof names);
    failureReasonSet("the certificate is for %s, not for %s", names[0] ? names : "no DNS name",
                     session->expectedName[0] ? session->expectedName : "an empty name");
}

static int32_t verdict(const SchannelSession *session, const CERT_CONTEXT *leaf,
                       const CERT_CHAIN_CONTEXT *chain) {
    int32_t status = chainVerdict(session, chain);
    if (status != TK_OK) return status;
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
    if ((status = revocationVerdict(chain)) != TK_OK) return status;
    if (session->checkName &&
        !certificateHasName(leaf, session->expectedName, session->context->nameCompare)) {
        explainNameMismatch(session, leaf);
        return TK_NAME_MISMATCH;
    }
    DWORD policy = policyVerdict(session, chain);
    if (policy == (DWORD)CERT_E_CN_NO_MATCH) {
        explainNameMismatch(session, leaf);
        return TK_NAME_MISMATCH;
    }
    if (policy != 0) {
        failureReasonSet("the platform's SSL policy refused the server's certificate (0x%08lx)",
                         (unsigned long)policy);
        return VARNEX_CERTIFICATE_UNTRUSTED;
    }
    return pinnedKeyVerdict(leaf);
}

int32_t checkServerCertificate(SchannelSession *session) {
    const CERT_CONTEXT *leaf = nullptr;
    if (QueryContextAttributesW(&session->engine, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) !=
            SEC_E_OK ||
        leaf == nullptr) {
        failureReasonSet("the server sent no certificate");
        return VARNEX_CERTIFICATE_UNTRUSTED;
    }
    peerFactsTakeCertificate(leaf);
    const CERT_CHAIN_CONTEXT *chain = buildChain(session, leaf);
    int32_t status = verdict(session, leaf, chain);
    if (chain != nullptr) CertFreeCertificateChain(chain);
    CertFreeCertificateContext(leaf);
    if (status != TK_OK)
        sendAlert(session, status == TK_NAME_MISMATCH          ? TLS1_ALERT_BAD_CERTIFICATE
                           : status == VARNEX_CERTIFICATE_REVOKED ? TLS1_ALERT_CERTIFICATE_REVOKED
                           : status == VARNEX_PINNED_KEY_MISMATCH ? TLS1_ALERT_BAD_CERTIFICATE
                                                                  : TLS1_ALERT_UNKNOWN_CA);
    return status;
}
