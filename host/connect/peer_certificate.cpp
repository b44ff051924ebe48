/*
 * Prints to standard error the facts the toolkit kept from the handshake; an empty subject counts
 * as no certificate, and an empty name list is shown as "(none)".
 */
#include "peer_certificate.h"

#include <stdio.h>

#include "varnex_b.h"

void reportPeerCertificate() {
    const VarnexPeerFacts *facts = varnexLastPeerFacts();
    if (facts->subject[0] == 0) return;
    fprintf(stderr, "brenvale-connect: peer certificate: %s\n", facts->subject);
    fprintf(stderr, "brenvale-connect:   issued by: %s\n", facts->issuer);
    const char *names = facts->dnsNames[0] != 0 ? facts->dnsNames : "(none)";
    fprintf(stderr, "brenvale-connect:   names: %s\n", names);
    fprintf(stderr, "brenvale-connect:   valid from %s until %s\n", facts->notBefore,
            facts->notAfter);
}
