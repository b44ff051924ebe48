// A certificate's facts as short, printable text, the same forms the other
// toolkit shows: "CN=server.test,O=Example" (most specific first),
// "2026-01-31 23:59:59 UTC", its DNS names with ", " between them.  Every
// text is cut at a character boundary, control characters become '?'.
#include <stdio.h>
#include <string.h>

#include "alternative_names.h"
#include "certificate_text.h"
#include "printable_text.h"

// Appends UTF-8 bytes, with separator before all but the first; false once full.
static bool appendText(const char *separator, const uint8_t *data, size_t length, char *text,
                       size_t size) {
    size_t used = strlen(text);
    if (used != 0 && used + strlen(separator) + 1 < size) {
        strcpy(text + used, separator);
        used += strlen(separator);
    }
    if (used + 1 >= size) return false;
    printableCopy(data, length, text + used, size - used);
    return strlen(text) + 1 < size;
}

// A wide value as UTF-8 (the platform's decoder may count its terminator).
static size_t utf8Of(const CERT_RDN_VALUE_BLOB *value, char *out, int capacity) {
    int characters = (int)(value->cbData / sizeof(wchar_t));
    const wchar_t *wide = (const wchar_t *)value->pbData;
    if (characters > 0 && wide[characters - 1] == 0) characters--;
    if (characters == 0) return 0;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, characters, out, capacity, nullptr, nullptr);
    return bytes > 0 ? (size_t)bytes : 0;
}

static const char *attributeName(const char *oid, char *buffer, size_t size) {
    const CRYPT_OID_INFO *info =
        CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, (void *)oid, CRYPT_RDN_ATTR_OID_GROUP_ID);
    if (info == nullptr || info->pwszName == nullptr || info->pwszName[0] == 0) return oid;
    WideCharToMultiByte(CP_UTF8, 0, info->pwszName, -1, buffer, (int)size, nullptr, nullptr);
    buffer[size - 1] = 0;
    return buffer;
}

static CERT_NAME_INFO *decodedName(const CERT_NAME_BLOB *name) {
    CERT_NAME_INFO *decoded = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, name->pbData, name->cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
        return nullptr;
    return decoded;
}

void certificateNameText(const CERT_NAME_BLOB *name, char *text, size_t size) {
    if (size == 0) return;
    text[0] = 0;
    CERT_NAME_INFO *decoded = decodedName(name);
    if (decoded == nullptr) return;
    char value[512], label[64], entry[600];
    bool room = true;
    for (DWORD i = decoded->cRDN; i-- > 0 && room;) {
        const CERT_RDN &rdn = decoded->rgRDN[i];
        for (DWORD j = 0; j < rdn.cRDNAttr && room; j++) {
            size_t length = utf8Of(&rdn.rgRDNAttr[j].Value, value, sizeof value - 1);
            value[length] = 0;
            int written = snprintf(entry, sizeof entry, "%s=%s",
                                   attributeName(rdn.rgRDNAttr[j].pszObjId, label, sizeof label),
                                   value);
            if (written > 0)
                room = appendText(",", (const uint8_t *)entry, strlen(entry), text, size);
        }
    }
    LocalFree(decoded);
}

struct NameList {
    char *text;
    size_t size;
};

static bool listDnsName(const uint8_t *name, size_t length, void *state) {
    NameList *list = (NameList *)state;
    return !appendText(", ", name, length, list->text, list->size);
}

static void commonNamesText(const CERT_INFO *info, char *text, size_t size) {
    CERT_NAME_INFO *subject = decodedName(&info->Subject);
    if (subject == nullptr) return;
    char value[512];
    bool room = true;
    for (DWORD i = 0; i < subject->cRDN && room; i++) {
        const CERT_RDN &rdn = subject->rgRDN[i];
        for (DWORD j = 0; j < rdn.cRDNAttr && room; j++) {
            if (strcmp(rdn.rgRDNAttr[j].pszObjId, szOID_COMMON_NAME) != 0) continue;
            size_t length = utf8Of(&rdn.rgRDNAttr[j].Value, value, sizeof value);
            room = appendText(", ", (const uint8_t *)value, length, text, size);
        }
    }
    LocalFree(subject);
}

void certificateDnsNamesText(const CERT_CONTEXT *certificate, char *text, size_t size) {
    if (size == 0) return;
    text[0] = 0;
    const CERT_INFO *info = certificate->pCertInfo;
    const CERT_EXTENSION *extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    NameList list{text, size};
    if (extension != nullptr)
        forEachDnsName(extension->Value.pbData, extension->Value.cbData, listDnsName, &list);
    if (text[0] == 0 && !certificateHasDnsName(certificate)) commonNamesText(info, text, size);
}

void certificateTimeText(const FILETIME *time, char *text, size_t size) {
    if (size > 0) text[0] = 0;
    SYSTEMTIME parts;
    if (!FileTimeToSystemTime(time, &parts)) return;
    snprintf(text, size, "%04u-%02u-%02u %02u:%02u:%02u UTC", parts.wYear, parts.wMonth,
             parts.wDay, parts.wHour, parts.wMinute, parts.wSecond);
}
