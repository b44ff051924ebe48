// What the host asks of every later handshake beyond the chain and name
// checks: a client certificate to offer, public keys to pin, and how much the
// revocation check demands.  The settings are the whole process's.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdint.h>

// A number that moves on whenever one of the settings changes: a session
// kept under other settings is never resumed (a resumed handshake checks
// nothing again).
uint32_t peerChecksGeneration();
void peerChecksChanged();

// client_certificate.cpp: gives the engine object the client certificate,
// its chain and its key, when one is set; false when the engine refused them.
bool applyClientCertificate(SSL *engine);

// pinned_keys.cpp: true when no pins are set or the certificate's public
// key matches one; otherwise false with the failure reason set.
bool pinnedKeyMatches(X509 *certificate);

// revocation.cpp: asks the engine object for the server's stapled OCSP
// response; whether kept sessions may be offered under the current policy
// (a resumed handshake brings no stapled response).
bool askForStapledStatus(SSL *engine);
bool resumptionAllowedByRevocation();
// Registers the engine context's callback that judges the stapled response.
void judgeStapledStatus(SSL_CTX *engine);
