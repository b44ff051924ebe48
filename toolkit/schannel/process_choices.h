// What the optional exports set for every later handshake of the process:
// the revocation demand, the public-key pins and the client certificate.
// Set from any thread; a handshake reads them under the same lock.
#pragma once

#include "pin_list.h"
#include "records.h"

struct ProcessChoices {
    int32_t revocationPolicy;  // VARNEX_REVOCATION_BEST_EFFORT or _REQUIRED
    PinList pins;
    const CERT_CONTEXT *clientCertificate;  // null: none offered
    // Changes with each client certificate set, so credentials made for
    // one are never reused for another.
    uint32_t clientCertificateGeneration;
};

void choicesLock();
void choicesUnlock();
// Only between choicesLock and choicesUnlock.
ProcessChoices *choices();

bool onWine();
