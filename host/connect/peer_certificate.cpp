#include "peer_certificate.h"

#include <stdio.h>

#include "client_platform.h"
#include "shown_text.h"

void reportPeerCertificate() {
    const VarnexPeerFacts *facts = toolkitPeerFacts();
    if (facts == nullptr || facts->subject[0] == 0) return;
    fprintf(stderr, "brenvale-connect: peer certificate: %s\n", shownText(facts->subject).c_str());
    fprintf(stderr, "brenvale-connect:   issued by: %s\n", shownText(facts->issuer).c_str());
    std::string names = facts->dnsNames[0] != 0 ? shownText(facts->dnsNames) : "(none)";
    fprintf(stderr, "brenvale-connect:   names: %s\n", names.c_str());
    fprintf(stderr, "brenvale-connect:   valid from %s until %s\n",
            shownText(facts->notBefore).c_str(), shownText(facts->notAfter).c_str());
    if (facts->revocation[0] != 0)
        fprintf(stderr, "brenvale-connect:   revocation: %s\n", shownText(facts->revocation).c_str());
}
