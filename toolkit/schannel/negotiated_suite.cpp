// The negotiated protocol and suite by their standard names, and what one
// record adds to its plaintext.  The platform names the suite
// (SECPKG_ATTR_CIPHER_INFO); Wine's names it only in part
// ("TLS_ECDHE_ECDSA_WITH_AES_256_GCM_<unknown>": it does not know GnuTLS's
// AEAD "MAC"), so an unknown hash is taken from the connection's hash
// algorithm.  The overhead follows from the suite: the stream sizes give
// only the most a record can add (Wine's trailer is 256 bytes whatever the
// suite), which would make an AES-GCM session read 261 bytes instead of 29.
#include <stdio.h>
#include <string.h>

#include "records.h"

static const char *protocolName(DWORD protocol) {
    if (protocol & SP_PROT_TLS1_3_CLIENT) return "TLS 1.3";
    if (protocol & SP_PROT_TLS1_2_CLIENT) return "TLS 1.2";
    return "";
}

static const char *hashName(ALG_ID hash) {
    if (hash == CALG_SHA_384) return "SHA384";
    if (hash == CALG_SHA_256) return "SHA256";
    if (hash == CALG_SHA1) return "SHA";
    return nullptr;
}

static void suiteName(const SecPkgContext_CipherInfo *info, ALG_ID hash, char *name,
                      size_t size) {
    name[0] = 0;
    for (size_t i = 0; info->szCipherSuite[i] != 0 && i + 1 < size; i++) {
        name[i] = info->szCipherSuite[i] < 0x80 ? (char)info->szCipherSuite[i] : '?';
        name[i + 1] = 0;
    }
    char *unknown = strstr(name, "<unknown>");
    const char *known = hashName(hash);
    if (unknown == nullptr) return;
    if (known != nullptr && (size_t)(unknown - name) + strlen(known) < size)
        strcpy(unknown, known);
    else
        name[0] = 0;  // a name half known is none
}

// TLS 1.3: header, content type, 16-byte tag.  TLS 1.2 AEAD: header,
// explicit 8-byte nonce, 16-byte tag (ChaCha20 has no explicit nonce).
// Otherwise (CBC) the stream sizes' figure stands until a record is sent.
static int32_t recordOverhead(const NegotiatedSuite *suite, int32_t streamFigure) {
    if (strcmp(suite->protocol, "TLS 1.3") == 0) return 22;
    if (strstr(suite->name, "CHACHA20_POLY1305") != nullptr) return 21;
    if (strstr(suite->name, "_GCM_") != nullptr ||
        (strstr(suite->name, "_CCM") != nullptr && strstr(suite->name, "_CCM_8") == nullptr))
        return 29;
    return streamFigure;
}

void negotiatedSuite(CtxtHandle *engine, const SecPkgContext_ConnectionInfo *connection,
                     int32_t streamFigure, NegotiatedSuite *suite) {
    snprintf(suite->protocol, sizeof suite->protocol, "%s", protocolName(connection->dwProtocol));
    suite->name[0] = 0;
    SecPkgContext_CipherInfo info;
    memset(&info, 0, sizeof info);
    info.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    if (QueryContextAttributesW(engine, SECPKG_ATTR_CIPHER_INFO, &info) == SEC_E_OK)
        suiteName(&info, connection->aiHash, suite->name, sizeof suite->name);
    suite->overhead = recordOverhead(suite, streamFigure);
}
