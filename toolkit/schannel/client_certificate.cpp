// The client certificate offered to a server that asks for one: from a
// PKCS#12 / PFX file with its password, or from the user's "MY" store by
// its SHA-1 thumbprint.  A PEM certificate and key cannot be given to the
// platform without a key container of their own, so they are refused with
// the reason.
#include <stdlib.h>
#include <string.h>

#include "failure_reason.h"
#include "process_choices.h"
#include "wipe.h"

static bool endsWith(const char *text, const char *tail) {
    size_t length = strlen(text), tailLength = strlen(tail);
    return length >= tailLength && lstrcmpiA(text + length - tailLength, tail) == 0;
}

static bool readWhole(const char *path, CRYPT_DATA_BLOB *blob) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(file, nullptr);
    blob->pbData = size != INVALID_FILE_SIZE && size > 0 ? (BYTE *)malloc(size) : nullptr;
    DWORD read = 0;
    bool done = blob->pbData != nullptr && ReadFile(file, blob->pbData, size, &read, nullptr) &&
                read == size;
    blob->cbData = read;
    CloseHandle(file);
    if (!done) free(blob->pbData);
    return done;
}

static bool hasPrivateKey(const CERT_CONTEXT *certificate) {
    DWORD size = 0;
    return CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr,
                                             &size) ||
           CertGetCertificateContextProperty(certificate, CERT_KEY_CONTEXT_PROP_ID, nullptr,
                                             &size);
}

// Whether the key the certificate is bound to is its own.  Wine imports
// every PFX key of a prefix into one default key container and keeps the
// first key there, so a later certificate may come bound to an earlier
// one's key.  A key the platform will not hand out here (one of CNG's
// alone) cannot be compared and is taken as it is.
static bool keyMatches(const CERT_CONTEXT *certificate) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL callerFrees = FALSE;
    if (!CryptAcquireCertificatePrivateKey(certificate,
                                           CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_SILENT_FLAG,
                                           nullptr, &key, &keySpec, &callerFrees))
        return true;
    BYTE buffer[2048];
    DWORD size = sizeof buffer;
    CERT_PUBLIC_KEY_INFO *info = (CERT_PUBLIC_KEY_INFO *)buffer;
    bool matches = !CryptExportPublicKeyInfo(key, keySpec, X509_ASN_ENCODING, info, &size) ||
                   CertComparePublicKeyInfo(X509_ASN_ENCODING,
                                            &certificate->pCertInfo->SubjectPublicKeyInfo, info);
    if (callerFrees) CryptReleaseContext(key, 0);
    return matches;
}

static const CERT_CONTEXT *withKey(HCERTSTORE store) {
    const CERT_CONTEXT *found = nullptr;
    while ((found = CertEnumCertificatesInStore(store, found)) != nullptr)
        if (hasPrivateKey(found)) return CertDuplicateCertificateContext(found);
    return nullptr;
}

// Wine's SChannel hands the key to GnuTLS by exporting it, so there it must
// be exportable; Windows keeps it in memory, out of the user's key store.
static const CERT_CONTEXT *fromPfx(const char *path, const char *password) {
    CRYPT_DATA_BLOB blob{0, nullptr};
    if (!readWhole(path, &blob)) {
        failureReasonSet("the client certificate %s cannot be read", path);
        return nullptr;
    }
    wchar_t widePassword[256] = L"";
    if (password != nullptr &&
        MultiByteToWideChar(CP_UTF8, 0, password, -1, widePassword, 256) == 0) {
        free(blob.pbData);
        failureReasonSet("the password of %s is too long", path);
        return nullptr;
    }
    DWORD flags = PKCS12_NO_PERSIST_KEY | (onWine() ? CRYPT_EXPORTABLE : 0);
    HCERTSTORE store = PFXImportCertStore(&blob, widePassword, flags);
    wipe(widePassword, sizeof widePassword);
    wipe(blob.pbData, blob.cbData);
    free(blob.pbData);
    if (store == nullptr) {
        failureReasonSet("the client certificate %s cannot be opened: the wrong password, or "
                         "not a PKCS#12 file (0x%08lx)", path, (unsigned long)GetLastError());
        return nullptr;
    }
    const CERT_CONTEXT *certificate = withKey(store);
    CertCloseStore(store, 0);
    if (certificate == nullptr) {
        failureReasonSet("%s holds no certificate with its key", path);
    } else if (!keyMatches(certificate)) {
        failureReasonSet("the key of %s does not match its certificate as the platform stored it "
                         "(Wine keeps the first PFX key of a prefix)", path);
        CertFreeCertificateContext(certificate);
        certificate = nullptr;
    }
    return certificate;
}

static bool thumbprintBytes(const char *hex, BYTE *bytes) {
    if (strlen(hex) != 40) return false;
    for (int i = 0; i < 20; i++) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        char *end = nullptr;
        bytes[i] = (BYTE)strtoul(pair, &end, 16);
        if (end != pair + 2) return false;
    }
    return true;
}

static const CERT_CONTEXT *fromStore(const char *thumbprint) {
    BYTE hash[20];
    if (!thumbprintBytes(thumbprint, hash)) {
        failureReasonSet("the thumbprint %s is not 40 hexadecimal digits", thumbprint);
        return nullptr;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG,
                                     L"MY");
    if (store == nullptr) {
        failureReasonSet("the user's certificate store cannot be opened (%lu)", GetLastError());
        return nullptr;
    }
    CRYPT_HASH_BLOB blob{20, hash};
    const CERT_CONTEXT *certificate =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    CertCloseStore(store, 0);
    if (certificate == nullptr) {
        failureReasonSet("no certificate with the thumbprint %s in the user's store", thumbprint);
    } else if (!hasPrivateKey(certificate) || !keyMatches(certificate)) {
        failureReasonSet("the certificate %s in the user's store has no key of its own",
                         thumbprint);
        CertFreeCertificateContext(certificate);
        certificate = nullptr;
    }
    return certificate;
}

static const CERT_CONTEXT *loaded(const VarnexClientCertificate *given) {
    bool file = given->certificateFile != nullptr && given->certificateFile[0] != 0;
    bool store = given->storeThumbprint != nullptr && given->storeThumbprint[0] != 0;
    if (file == store) {
        failureReasonSet("a client certificate is a file or a store thumbprint, exactly one");
        return nullptr;
    }
    if (store) return fromStore(given->storeThumbprint);
    if (!endsWith(given->certificateFile, ".p12") && !endsWith(given->certificateFile, ".pfx")) {
        failureReasonSet("%s: a PEM client certificate cannot be used here; give a .p12 or "
                         ".pfx file, or a thumbprint in the user's store",
                         given->certificateFile);
        return nullptr;
    }
    return fromPfx(given->certificateFile, given->password);
}

static void replaceCertificate(const CERT_CONTEXT *certificate) {
    choicesLock();
    const CERT_CONTEXT *before = choices()->clientCertificate;
    choices()->clientCertificate = certificate;
    choices()->clientCertificateGeneration++;
    choicesUnlock();
    // Credentials made with it hold references of their own.
    if (before != nullptr) CertFreeCertificateContext(before);
}

extern "C" __declspec(dllexport) int32_t BV_CALL
varnexSetClientCertificate(const VarnexClientCertificate *given) {
    failureReasonClear();
    if (given == nullptr) {
        replaceCertificate(nullptr);
        return TK_OK;
    }
    const CERT_CONTEXT *certificate = loaded(given);
    if (certificate == nullptr) return VARNEX_CLIENT_CERTIFICATE_UNUSABLE;
    replaceCertificate(certificate);
    return TK_OK;
}
