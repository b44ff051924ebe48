// The roots a server's chain must end in: the system's trust store until
// SetCAs names a PEM bundle and/or a folder of PEM files, then only the
// certificates loaded from them.  They are kept in a memory store, which
// the chain engine is handed as an additional store (Wine refuses a custom
// root through the chain engine's exclusive or restricted root), and the
// top of every chain is compared with them explicitly.
#include <stdlib.h>
#include <string.h>

#include "pem_blocks.h"
#include "records.h"

// A trust file larger than this is no bundle of certificates.
constexpr DWORD TRUST_FILE_MAX = 16u << 20;

static void addBlock(const char *block, size_t length, void *state) {
    HCERTSTORE store = (HCERTSTORE)state;
    DWORD derLength = 0;
    if (!CryptStringToBinaryA(block, (DWORD)length, CRYPT_STRING_BASE64HEADER, nullptr, &derLength,
                              nullptr, nullptr))
        return;
    BYTE *der = (BYTE *)malloc(derLength);
    if (der == nullptr) return;
    if (CryptStringToBinaryA(block, (DWORD)length, CRYPT_STRING_BASE64HEADER, der, &derLength,
                             nullptr, nullptr))
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, derLength,
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    free(der);
}

// Every certificate block of one file; a file that cannot be read adds nothing.
static void addFile(HCERTSTORE store, const char *path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart <= TRUST_FILE_MAX) {
        DWORD length = (DWORD)size.QuadPart;
        char *text = (char *)malloc(length);
        DWORD read = 0;
        if (text != nullptr && ReadFile(file, text, length, &read, nullptr) && read == length)
            forEachCertificateBlock(text, length, addBlock, store);
        free(text);
    }
    CloseHandle(file);
}

static void addFolder(HCERTSTORE store, const char *folder) {
    size_t length = strlen(folder);
    if (length == 0 || length > MAX_PATH - 4) return;
    char pattern[MAX_PATH];
    memcpy(pattern, folder, length);
    strcpy(pattern + length, "\\*");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        char path[MAX_PATH];
        if (length + 1 + strlen(found.cFileName) >= sizeof path) continue;
        memcpy(path, folder, length);
        path[length] = '\\';
        strcpy(path + length + 1, found.cFileName);
        addFile(store, path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

static bool holdsCertificates(HCERTSTORE store) {
    const CERT_CONTEXT *first = CertEnumCertificatesInStore(store, nullptr);
    if (first == nullptr) return false;
    CertFreeCertificateContext(first);
    return true;
}

int32_t BV_CALL schannelSetCAs(ToolkitContext handle, ToolkitValue second, ToolkitValue first) {
    SchannelContext *context = contextOf(handle);
    if (context == nullptr) return VARNEX_REFUSED_ARGUMENT;
    const char *bundle = (const char *)first;
    const char *folder = (const char *)second;
    HCERTSTORE loaded = nullptr;
    if (bundle != nullptr || folder != nullptr) {
        loaded = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        if (loaded == nullptr) return TK_OUT_OF_MEMORY;
        if (bundle != nullptr) addFile(loaded, bundle);
        if (folder != nullptr) addFolder(loaded, folder);
        if (!holdsCertificates(loaded)) {
            CertCloseStore(loaded, 0);
            return VARNEX_CA_LOAD_FAILED;  // the roots in force stay
        }
    }
    if (context->trustedRoots != nullptr) CertCloseStore(context->trustedRoots, 0);
    context->trustedRoots = loaded;
    return TK_OK;
}

bool isTrustedRoot(HCERTSTORE roots, const CERT_CONTEXT *certificate) {
    const CERT_CONTEXT *root = nullptr;
    while ((root = CertEnumCertificatesInStore(roots, root)) != nullptr) {
        if (root->cbCertEncoded == certificate->cbCertEncoded &&
            memcmp(root->pbCertEncoded, certificate->pbCertEncoded, root->cbCertEncoded) == 0) {
            CertFreeCertificateContext(root);
            return true;
        }
    }
    return false;
}
