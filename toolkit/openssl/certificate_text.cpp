/*
 * Turns the names and validity times of an X509 certificate into text in a buffer the caller owns.
 * Names come out of OpenSSL as raw bytes and reach that buffer through printableCopy; times are
 * formatted directly. DNS names and common names share one appender, which finds its place by the
 * length of the text so far, so the buffer must hold a terminated string first.
 */
#include "certificate_text.h"

#include <openssl/bio.h>
#include <openssl/x509v3.h>
#include <string.h>
#include <time.h>

void certificateNameText(const X509_NAME *name, char *text, size_t size) {
    if (size > 0) text[0] = 0;
    BIO *bio = BIO_new(BIO_s_mem());
    if (bio == nullptr || name == nullptr) {
        BIO_free(bio);
        return;
    }
    // RFC 2253 escapes control characters; bytes above 127 stay UTF-8.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    // The bytes still belong to the BIO, so they are copied before it is freed.
    long length = BIO_get_mem_data(bio, &data);
    if (length > 0) printableCopy((const unsigned char *)data, (size_t)length, text, size);
    BIO_free(bio);
}

// Appends one name, with ", " before all but the first; false once full.
static bool appendName(const unsigned char *data, int length, char *text, size_t size) {
    size_t used = strlen(text);
    const char *separator = used == 0 ? "" : ", ";
    // An empty name or a failed conversion (negative length) adds nothing, not even a separator.
    // With "abc" in 8 bytes, 3 + 2 + 1 is below 8, so the separator goes in and 3 bytes are left
    // for the name.
    if (length <= 0 || used + strlen(separator) + 1 >= size) return used + 1 < size;
    strcpy(text + used, separator);
    used += strlen(separator);
    printableCopy(data, (size_t)length, text + used, size - used);
    return strlen(text) + 1 < size;
}

static void commonNamesText(X509 *certificate, char *text, size_t size) {
    X509_NAME *subject = X509_get_subject_name(certificate);
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        unsigned char *name = nullptr;
        const ASN1_STRING *entry = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
        int length = ASN1_STRING_to_UTF8(&name, entry);
        bool room = appendName(name, length, text, size);
        OPENSSL_free(name);
        if (!room) return;
    }
}

void certificateDnsNamesText(X509 *certificate, char *text, size_t size) {
    if (size == 0) return;
    text[0] = 0;
    if (certificate == nullptr) return;
    GENERAL_NAMES *names =
        (GENERAL_NAMES *)X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr);
    bool anyDnsName = false;
    // Without the extension names is null and its count is -1, so the loop is skipped.
    for (int i = 0; i < sk_GENERAL_NAME_num(names); i++) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
        if (name->type != GEN_DNS) continue;
        anyDnsName = true;
        if (!appendName(ASN1_STRING_get0_data(name->d.dNSName),
                        ASN1_STRING_length(name->d.dNSName), text, size))
            break;
    }
    GENERAL_NAMES_free(names);
    if (!anyDnsName) commonNamesText(certificate, text, size);
}

void certificateTimeText(const ASN1_TIME *time, char *text, size_t size) {
    if (size > 0) text[0] = 0;
    struct tm parts {};
    // OpenSSL reads a null time as the current time, hence the check before the call.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return;
    strftime(text, size, "%Y-%m-%d %H:%M:%S UTC", &parts);
}
