// Revocation, from what the chain engine found: the system fetches the
// revocation lists and OCSP answers the certificates point to, through its
// own network settings (never the host's lower interface).  A certificate
// known to be revoked always fails (73, told by the chain's verdict); one
// whose status could not be had passes under the best-effort demand, and
// the peer facts say so, or fails with 74 when the status is required.
#include <stdio.h>

#include "failure_reason.h"
#include "process_choices.h"

static int32_t demand() {
    choicesLock();
    int32_t policy = choices()->revocationPolicy;
    choicesUnlock();
    return policy;
}

// Whether the certificate says where its status is published (a revocation
// list, or an OCSP responder among its authority information).
static bool pointsToRevocationData(const CERT_CONTEXT *certificate) {
    const CERT_INFO *info = certificate->pCertInfo;
    return CertFindExtension(szOID_CRL_DIST_POINTS, info->cExtension, info->rgExtension) !=
               nullptr ||
           CertFindExtension(szOID_AUTHORITY_INFO_ACCESS, info->cExtension, info->rgExtension) !=
               nullptr;
}

// Why the first element without a known status has none: it points
// nowhere, or what it points to could not be had.  (Wine calls both
// offline, Windows the first "no check".)
static const char *whyUnknown(const CERT_SIMPLE_CHAIN *simple) {
    for (DWORD depth = 0; depth < simple->cElement; depth++) {
        const CERT_CHAIN_ELEMENT *element = simple->rgpElement[depth];
        if ((element->TrustStatus.dwErrorStatus & REVOCATION_NOT_CHECKED) == 0) continue;
        return pointsToRevocationData(element->pCertContext) ? "offline"
                                                             : "no revocation information";
    }
    return "offline";
}

int32_t revocationVerdict(const CERT_CHAIN_CONTEXT *chain) {
    DWORD status = chain->TrustStatus.dwErrorStatus;
    if ((status & REVOCATION_NOT_CHECKED) == 0) {
        peerFactsTakeRevocation("good");
        return TK_OK;
    }
    const char *why = whyUnknown(chain->rgpChain[0]);
    char finding[96];
    snprintf(finding, sizeof finding, "not checked: %s", why);
    peerFactsTakeRevocation(finding);
    if (demand() != VARNEX_REVOCATION_REQUIRED) return TK_OK;
    failureReasonSet("the revocation status of the server's certificate is required and "
                     "could not be had (%s)", why);
    return VARNEX_REVOCATION_UNKNOWN;
}

extern "C" __declspec(dllexport) int32_t BV_CALL varnexSetRevocationCheck(int32_t policy) {
    if (policy != VARNEX_REVOCATION_BEST_EFFORT && policy != VARNEX_REVOCATION_REQUIRED)
        return VARNEX_REFUSED_ARGUMENT;
    choicesLock();
    choices()->revocationPolicy = policy;
    choicesUnlock();
    return TK_OK;
}
