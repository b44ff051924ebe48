// The session's platform credentials: the protocol versions and the suite
// group chosen for it, with validation left to the toolkit.
//
// SCH_CREDENTIALS is asked first: it is the form that offers TLS 1.3 and
// carries the disabled protocols and algorithms.  Where the platform does
// not know it, or accepts it without honouring the disabled protocols (Wine,
// which would offer SSL 3.0 to TLS 1.2), the older SCHANNEL_CRED gives TLS
// 1.2 alone.  The version negotiated is checked again after every handshake
// as well.
#include <string.h>

#include "failure_reason.h"
#include "process_choices.h"
#include "records.h"

static wchar_t CBC_MODE[] = L"ChainingModeCBC";
static wchar_t RSA_NAME[] = L"RSA";
static wchar_t AES_NAME[] = L"AES";
static wchar_t DES3_NAME[] = L"3DES";
static wchar_t DES_NAME[] = L"DES";
static wchar_t RC4_NAME[] = L"RC4";
static wchar_t SHA1_NAME[] = L"SHA1";
static wchar_t MD5_NAME[] = L"MD5";

static UNICODE_STRING text(wchar_t *characters) {
    USHORT bytes = (USHORT)(wcslen(characters) * sizeof(wchar_t));
    return UNICODE_STRING{bytes, (USHORT)(bytes + sizeof(wchar_t)), characters};
}

struct DisabledAlgorithms {
    UNICODE_STRING cbc;
    CRYPTO_SETTINGS settings[8];
    DWORD count;
};

static void disable(DisabledAlgorithms *list, eTlsAlgorithmUsage usage, wchar_t *name,
                    bool cbcOnly = false) {
    CRYPTO_SETTINGS *setting = &list->settings[list->count++];
    memset(setting, 0, sizeof *setting);
    setting->eAlgorithmUsage = usage;
    setting->strCngAlgId = text(name);
    if (cbcOnly) {
        setting->cChainingModes = 1;
        setting->rgstrChainingModes = &list->cbc;
    }
}

// COM: forward-secret AEAD suites (no RSA key exchange, no CBC).  GOV: the
// same without SHA-1 and MD5 anywhere.  ALL: every suite the platform
// enables but 3DES, DES and RC4.
static void disabledFor(int32_t suites, DisabledAlgorithms *list) {
    list->cbc = text(CBC_MODE);
    list->count = 0;
    disable(list, TlsParametersCngAlgUsageCipher, DES3_NAME);
    disable(list, TlsParametersCngAlgUsageCipher, DES_NAME);
    disable(list, TlsParametersCngAlgUsageCipher, RC4_NAME);
    if (suites == VARNEX_SUITES_ALL) return;
    disable(list, TlsParametersCngAlgUsageKeyExchange, RSA_NAME);
    disable(list, TlsParametersCngAlgUsageCipher, AES_NAME, true);
    if (suites != VARNEX_SUITES_GOV) return;
    disable(list, TlsParametersCngAlgUsageDigest, SHA1_NAME);
    disable(list, TlsParametersCngAlgUsageDigest, MD5_NAME);
}

// 0: TLS 1.3 alone.  1 and 3: TLS 1.2 and TLS 1.3, the highest the server has.
static DWORD allowedProtocols(int32_t protocolVersion) {
    return protocolVersion == 0 ? SP_PROT_TLS1_3_CLIENT
                                : SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
}

bool negotiatedVersionAllowed(const SchannelSession *session, DWORD protocol) {
    return protocol != 0 && (protocol & ~allowedProtocols(session->protocolVersion)) == 0;
}

// The toolkit checks the chain and the name itself, and offers no client
// certificate but the one the host set.
constexpr DWORD CREDENTIAL_FLAGS = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;

static SECURITY_STATUS acquire(CredHandle *credentials, void *authenticationData) {
    TimeStamp expiry;
    return AcquireCredentialsHandleW(nullptr, (SEC_WCHAR *)UNISP_NAME_W, SECPKG_CRED_OUTBOUND,
                                     nullptr, authenticationData, nullptr, nullptr, credentials,
                                     &expiry);
}

// Wine takes SCH_CREDENTIALS and ignores its TLS parameters (its trace says
// "handle TLS parameters"), so there the older form is used from the start.
// The platform cannot be asked: the credentials' supported protocols list
// every protocol the provider has, disabled or not, on Windows too.
static SECURITY_STATUS acquireFor(const CredentialsKey *key, const CERT_CONTEXT *certificate,
                                  CredHandle *credentials) {
    DWORD allowed = allowedProtocols(key->protocolVersion);
    DisabledAlgorithms disabled;
    disabledFor(key->suites, &disabled);
    PCCERT_CONTEXT offered[1] = {certificate};
    TLS_PARAMETERS parameters;
    memset(&parameters, 0, sizeof parameters);
    parameters.grbitDisabledProtocols = ~allowed;
    parameters.cDisabledCrypto = disabled.count;
    parameters.pDisabledCrypto = disabled.settings;
    SCH_CREDENTIALS current;
    memset(&current, 0, sizeof current);
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = CREDENTIAL_FLAGS;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    current.cCreds = certificate != nullptr ? 1 : 0;
    current.paCred = offered;
    SECURITY_STATUS result = onWine() ? SEC_E_ALGORITHM_MISMATCH : acquire(credentials, &current);
    if (result != SEC_E_OK && (allowed & SP_PROT_TLS1_2_CLIENT) != 0) {
        SCHANNEL_CRED older;
        memset(&older, 0, sizeof older);
        older.dwVersion = SCHANNEL_CRED_VERSION;
        older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        older.dwMinimumCipherStrength = VARNEX_WEAKEST_BITS;
        older.dwFlags = CREDENTIAL_FLAGS | SCH_USE_STRONG_CRYPTO;
        older.cCreds = current.cCreds;
        older.paCred = offered;
        result = acquire(credentials, &older);
    }
    return result;
}

int32_t acquireCredentials(SchannelSession *session) {
    CredentialsKey key{session->suites, session->protocolVersion, 0};
    const CERT_CONTEXT *certificate = nullptr;
    choicesLock();
    key.clientCertificateGeneration = choices()->clientCertificateGeneration;
    if (choices()->clientCertificate != nullptr)
        certificate = CertDuplicateCertificateContext(choices()->clientCertificate);
    choicesUnlock();
    int32_t status = TK_OK;
    if (!cachedCredentials(&key, &session->credentials)) {
        SECURITY_STATUS result = acquireFor(&key, certificate, &session->credentials);
        if (result != SEC_E_OK) {
            failureReasonSet("the platform has no TLS credentials for the versions asked "
                             "(0x%08lx)", (unsigned long)result);
            status = VARNEX_HANDSHAKE_FAILED;
        } else {
            session->ownsCredentials = !keepCredentials(&key, &session->credentials);
        }
    }
    if (certificate != nullptr) CertFreeCertificateContext(certificate);
    if (status == TK_OK) session->haveCredentials = true;
    return status;
}
