// What the calling thread's last handshake learned of its peer, kept per
// thread like the failure reason: a host reads it after its connect, on the
// thread that connected, without a handle to the toolkit's session.
#include <openssl/ssl.h>
#include <stdio.h>
#include <string.h>

#include "certificate_text.h"
#include "records.h"

static thread_local VarnexPeerFacts lastFacts;

void peerFactsClear() { memset(&lastFacts, 0, sizeof lastFacts); }

// The server's own certificate: the verified one, or, when verification
// failed, the first of the chain as it was received.
static X509 *serverCertificate(SSL *engine) {
    X509 *verified = SSL_get0_peer_certificate(engine);
    if (verified != nullptr) return verified;
    STACK_OF(X509) *received = SSL_get_peer_cert_chain(engine);
    return sk_X509_num(received) > 0 ? sk_X509_value(received, 0) : nullptr;
}

static void takeCertificate(X509 *certificate) {
    certificateNameText(X509_get_subject_name(certificate), lastFacts.subject,
                        sizeof lastFacts.subject);
    certificateNameText(X509_get_issuer_name(certificate), lastFacts.issuer,
                        sizeof lastFacts.issuer);
    certificateDnsNamesText(certificate, lastFacts.dnsNames, sizeof lastFacts.dnsNames);
    certificateTimeText(X509_get0_notBefore(certificate), lastFacts.notBefore,
                        sizeof lastFacts.notBefore);
    certificateTimeText(X509_get0_notAfter(certificate), lastFacts.notAfter,
                        sizeof lastFacts.notAfter);
}

void peerFactsNoteRevocation(const char *finding) {
    snprintf(lastFacts.revocation, sizeof lastFacts.revocation, "%s", finding);
}

static const char *protocolName(int version) {
    if (version == TLS1_3_VERSION) return "TLS 1.3";
    if (version == TLS1_2_VERSION) return "TLS 1.2";
    return "";
}

void peerFactsTake(SSL *engine, bool handshakeDone) {
    X509 *certificate = serverCertificate(engine);
    if (certificate != nullptr) takeCertificate(certificate);
    if (!handshakeDone) return;
    const char *protocol = protocolName(SSL_version(engine));
    snprintf(lastFacts.protocol, sizeof lastFacts.protocol, "%s", protocol);
    const SSL_CIPHER *cipher = SSL_get_current_cipher(engine);
    const char *name = cipher != nullptr ? SSL_CIPHER_standard_name(cipher) : nullptr;
    snprintf(lastFacts.cipher, sizeof lastFacts.cipher, "%s", name != nullptr ? name : "");
}

extern "C" __attribute__((visibility("default"))) const VarnexPeerFacts *BV_CALL
varnexLastPeerFacts(void) {
    return &lastFacts;
}
