// The DNS names of the server's certificate against the expected name:
// its subject alternative DNS names, or its common names when it has none,
// each compared through the library's routine (a wildcard's star first).
#include <stdlib.h>
#include <string.h>

#include "alternative_names.h"
#include "records.h"

struct NameSearch {
    const char *expected;
    NameCompareFn compare;
    bool present;  // the certificate has a DNS name in its alternative names
    bool matched;
};

static bool dnsNameFound(const uint8_t *name, size_t length, void *state) {
    NameSearch *search = (NameSearch *)state;
    search->present = true;
    search->matched = certificateNameMatches(name, length, search->expected, search->compare);
    return search->matched;
}

static bool alternativeNameMatches(const CERT_INFO *info, NameSearch *search) {
    const CERT_EXTENSION *extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (extension == nullptr) return false;
    forEachDnsName(extension->Value.pbData, extension->Value.cbData, dnsNameFound, search);
    return search->matched;
}

// A common name as the platform decodes it (16-bit characters of a known
// length); a character outside ASCII can be no part of a DNS name.  Wine
// counts the terminator in the length: one zero at the end is dropped, any
// other zero makes the name unusable.
static bool commonNameMatches(const CERT_RDN_VALUE_BLOB *value, const NameSearch *search) {
    size_t characters = value->cbData / sizeof(wchar_t);
    const wchar_t *wide = (const wchar_t *)value->pbData;
    if (characters > 0 && wide[characters - 1] == 0) characters--;
    if (characters == 0 || characters > EXPECTED_NAME_MAX) return false;
    uint8_t name[EXPECTED_NAME_MAX];
    for (size_t i = 0; i < characters; i++) {
        if (wide[i] >= 0x80) return false;
        name[i] = (uint8_t)wide[i];
    }
    return certificateNameMatches(name, characters, search->expected, search->compare);
}

static bool subjectCommonNameMatches(const CERT_INFO *info, const NameSearch *search) {
    CERT_NAME_INFO *subject = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, info->Subject.pbData,
                             info->Subject.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &subject,
                             &size))
        return false;
    bool matched = false;
    for (DWORD i = 0; i < subject->cRDN && !matched; i++) {
        const CERT_RDN &rdn = subject->rgRDN[i];
        for (DWORD j = 0; j < rdn.cRDNAttr && !matched; j++)
            if (strcmp(rdn.rgRDNAttr[j].pszObjId, szOID_COMMON_NAME) == 0)
                matched = commonNameMatches(&rdn.rgRDNAttr[j].Value, search);
    }
    LocalFree(subject);
    return matched;
}

static bool anyDnsName(const uint8_t *, size_t, void *state) {
    *(bool *)state = true;
    return true;
}

bool certificateHasDnsName(const CERT_CONTEXT *certificate) {
    const CERT_INFO *info = certificate->pCertInfo;
    const CERT_EXTENSION *extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    bool present = false;
    if (extension != nullptr)
        forEachDnsName(extension->Value.pbData, extension->Value.cbData, anyDnsName, &present);
    return present;
}

bool certificateHasName(const CERT_CONTEXT *certificate, const char *expected,
                        NameCompareFn compare) {
    if (expected[0] == 0) return false;  // an empty name matches nothing
    NameSearch search{expected, compare, false, false};
    if (alternativeNameMatches(certificate->pCertInfo, &search)) return true;
    return !search.present && subjectCommonNameMatches(certificate->pCertInfo, &search);
}
