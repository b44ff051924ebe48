// What the calling thread's last handshake learned of its peer, kept per
// thread like the failure reason: a host reads it after its connect, on the
// thread that connected, without a handle to the toolkit's session.
#include <stdio.h>
#include <string.h>

#include "certificate_text.h"
#include "records.h"

static thread_local VarnexPeerFacts lastFacts;

void peerFactsClear() { memset(&lastFacts, 0, sizeof lastFacts); }

void peerFactsTakeCertificate(const CERT_CONTEXT *certificate) {
    const CERT_INFO *info = certificate->pCertInfo;
    certificateNameText(&info->Subject, lastFacts.subject, sizeof lastFacts.subject);
    certificateNameText(&info->Issuer, lastFacts.issuer, sizeof lastFacts.issuer);
    certificateDnsNamesText(certificate, lastFacts.dnsNames, sizeof lastFacts.dnsNames);
    certificateTimeText(&info->NotBefore, lastFacts.notBefore, sizeof lastFacts.notBefore);
    certificateTimeText(&info->NotAfter, lastFacts.notAfter, sizeof lastFacts.notAfter);
}

void peerFactsTakeSuite(const NegotiatedSuite *suite) {
    snprintf(lastFacts.protocol, sizeof lastFacts.protocol, "%s", suite->protocol);
    snprintf(lastFacts.cipher, sizeof lastFacts.cipher, "%s", suite->name);
}

void peerFactsTakeRevocation(const char *finding) {
    snprintf(lastFacts.revocation, sizeof lastFacts.revocation, "%s", finding);
}

extern "C" __declspec(dllexport) const VarnexPeerFacts *BV_CALL varnexLastPeerFacts(void) {
    return &lastFacts;
}
