// Rules of the server's chain that the platform's chain engine does not keep
// everywhere (Wine's, at least, keeps neither), checked on every element:
//   - an extended key usage, where one is present, must allow serverAuth (or
//     any usage): an authority for client certificates issues no server;
//   - name constraints bind the DNS names the chain engine checks, which are
//     the alternative names only: a chain with any constraint never lets a
//     server be named by its common name alone.
#include <string.h>

#include "records.h"

static const CERT_CONTEXT *elementCertificate(const CERT_CHAIN_CONTEXT *chain, DWORD simple,
                                              DWORD element) {
    return chain->rgpChain[simple]->rgpElement[element]->pCertContext;
}

static const CERT_EXTENSION *extensionOf(const CERT_CONTEXT *certificate, const char *oid) {
    const CERT_INFO *info = certificate->pCertInfo;
    return CertFindExtension(oid, info->cExtension, info->rgExtension);
}

// Present and unreadable counts as refusing.
static bool usageAllowsServers(const CERT_CONTEXT *certificate) {
    const CERT_EXTENSION *extension = extensionOf(certificate, szOID_ENHANCED_KEY_USAGE);
    if (extension == nullptr) return true;
    CERT_ENHKEY_USAGE *usage = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &usage,
                             &size))
        return false;
    bool allowed = false;
    for (DWORD i = 0; i < usage->cUsageIdentifier && !allowed; i++) {
        const char *oid = usage->rgpszUsageIdentifier[i];
        allowed = strcmp(oid, szOID_PKIX_KP_SERVER_AUTH) == 0 ||
                  strcmp(oid, szOID_ANY_ENHANCED_KEY_USAGE) == 0;
    }
    LocalFree(usage);
    return allowed;
}

bool chainAllowsServers(const CERT_CHAIN_CONTEXT *chain) {
    for (DWORD s = 0; s < chain->cChain; s++)
        for (DWORD e = 0; e < chain->rgpChain[s]->cElement; e++)
            if (!usageAllowsServers(elementCertificate(chain, s, e))) return false;
    return true;
}

bool chainHasNameConstraints(const CERT_CHAIN_CONTEXT *chain) {
    for (DWORD s = 0; s < chain->cChain; s++)
        for (DWORD e = 0; e < chain->rgpChain[s]->cElement; e++)
            if (extensionOf(elementCertificate(chain, s, e), szOID_NAME_CONSTRAINTS) != nullptr)
                return true;
    return false;
}
