// The SChannel toolkit's own records: the context behind a ToolkitContext
// handle and the session behind a ToolkitSession handle.
#pragma once

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS  // the chain engine's URL time-out
#include <windows.h>
#include <subauth.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <stddef.h>
#include <stdint.h>

#include "digest_response.h"
#include "expected_name.h"
#include "gateways.h"
#include "record_framing.h"
#include "varnex_schannel.h"

struct SchannelContext {
    int32_t suites;           // VarnexSuiteGroup
    int32_t protocolVersion;  // 0, 1 or 3
    HCERTSTORE trustedRoots;  // null: the system's trust store
    NameCompareFn nameCompare;
    const char *expectedName;  // the library's field, read at each handshake
    GatewayMemory gatewaysWantingCredentials;
    CredentialOwner credentialOwner;
};

struct SchannelSession {
    SchannelContext *context;
    // The context's choices as they were at attach.
    int32_t suites;
    int32_t protocolVersion;
    HCERTSTORE trustedRoots;  // a reference of its own, or null
    CredHandle credentials;  // kept for the process (credentials_cache.cpp), or its own
    bool haveCredentials;
    bool ownsCredentials;
    CtxtHandle engine;
    bool haveEngine;
    bool attached;
    bool handshakeDone;
    bool tunnelRefused;  // the gateway did not open the tunnel
    bool failed;         // a TLS error after the handshake: no alert can go out
    bool peerClosed;     // the peer's close alert arrived
    bool closeSent;      // our close alert went out
    bool lastStepSentToken;  // the handshake's last step sent a token
    // The callbacks and record of the slot call in progress; the last ones
    // handed stay for calls that are given only one direction.
    NetReadFn netRead;
    NetWriteFn netWrite;
    SecureSocket *record;
    // Ciphertext received and not yet consumed: at most the record in progress.
    uint8_t *received;
    size_t receivedLength;
    size_t extraAfterRecord;  // bytes behind the record decrypted last
    // Plaintext decrypted and not yet taken: what plainSink could not take,
    // and destination bytes that arrived behind the gateway's answer.
    uint8_t *pending;
    size_t pendingLength;
    // Encryption of outgoing records, sized at the end of the handshake.
    SecPkgContext_StreamSizes sizes;
    uint8_t *sendBuffer;
    int32_t strength;
    int32_t overhead;
    // The expected name as read at the start of the handshake, without a
    // trailing dot; checkName tells whether a name check is registered.
    char expectedName[EXPECTED_NAME_MAX + 1];
    bool checkName;
    uint32_t peerAddress;
    uint32_t peerPort;
};

inline SchannelContext *contextOf(ToolkitContext handle) { return (SchannelContext *)handle; }
inline SchannelSession *sessionOf(ToolkitSession handle) { return (SchannelSession *)handle; }

// The received-bytes buffer holds one whole record of the largest size.
constexpr size_t RECORD_BUFFER_BYTES = RECORD_MAX;

extern CredentialPromptFn registeredPrompt;
// True under VARNEX_START_CREDENTIALS_HELD: Basic goes with the first CONNECT.
extern bool hostHoldsCredentials;

// transport.cpp
void takeCallbacks(SchannelSession *session, NetReadFn netRead, NetWriteFn netWrite,
                   SecureSocket *record);
int32_t sendBytes(SchannelSession *session, const uint8_t *bytes, size_t length);
// Reads until the bytes held end with a complete record, at least one more
// than were held; 0, the transport's status, or VARNEX_PROTOCOL_ERROR for a
// record larger than TLS allows.
int32_t receiveRecord(SchannelSession *session);
// Sends and frees the output token of a context call.
int32_t sendToken(SchannelSession *session, SecBuffer *token);
// Keeps the count bytes at the end of the received bytes (an EXTRA buffer).
void keepReceivedTail(SchannelSession *session, size_t count);

// credentials_cache.cpp: credentials are kept for the process per choice,
// so that the platform's session cache (keyed by credentials and target
// name) can resume a session on the next connection to the same peer.
struct CredentialsKey {
    int32_t suites;
    int32_t protocolVersion;
    uint32_t clientCertificateGeneration;
};
bool cachedCredentials(const CredentialsKey *key, CredHandle *credentials);
// false when no more can be kept: the caller keeps them, and frees them.
bool keepCredentials(const CredentialsKey *key, const CredHandle *credentials);

// credentials.cpp
int32_t acquireCredentials(SchannelSession *session);
bool negotiatedVersionAllowed(const SchannelSession *session, DWORD protocol);

// handshake.cpp
int32_t runHandshake(SchannelSession *session);
// Continues the context with the bytes held (after reading a record first
// with readFirst) until SEC_E_OK; used by the handshake and for messages
// after it, which the context may take from what is already held.
int32_t continueContext(SchannelSession *session, bool readFirst);
void releaseEngine(SchannelSession *session);
// A fatal alert to the server, where the platform can make one.
void sendAlert(SchannelSession *session, DWORD alertNumber);
// The token the context makes after a control token was applied (an alert,
// the shutdown), sent: 0, the transport's status, or VARNEX_PROTOCOL_ERROR.
int32_t sendControlResult(SchannelSession *session);

// certificate_check.cpp
int32_t checkServerCertificate(SchannelSession *session);

// The revocation bits that say no status could be had.
constexpr DWORD REVOCATION_NOT_CHECKED =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
// revocation_check.cpp: 0, or 74 when the status is required and unknown.
int32_t revocationVerdict(const CERT_CHAIN_CONTEXT *chain);
// pinned_keys.cpp: 0, or 72 when pins are set and none matches.
int32_t pinnedKeyVerdict(const CERT_CONTEXT *certificate);

// negotiated_suite.cpp
struct NegotiatedSuite {
    char protocol[16];  // "TLS 1.2"
    char name[64];      // "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", or empty
    int32_t overhead;   // bytes a record adds to its plaintext
};
// streamFigure: the stream sizes' header and trailer, which stands where the
// suite does not tell.
void negotiatedSuite(CtxtHandle *engine, const SecPkgContext_ConnectionInfo *connection,
                     int32_t streamFigure, NegotiatedSuite *suite);

// last_handshake_resumed.cpp
void noteHandshakeResumed(bool resumed);

// peer_facts.cpp
void peerFactsClear();
void peerFactsTakeCertificate(const CERT_CONTEXT *certificate);
void peerFactsTakeSuite(const NegotiatedSuite *suite);
void peerFactsTakeRevocation(const char *finding);

// certificate_names.cpp
bool certificateHasName(const CERT_CONTEXT *certificate, const char *expected,
                        NameCompareFn compare);
// Whether its alternative names hold a DNS name (so its common name is not used).
bool certificateHasDnsName(const CERT_CONTEXT *certificate);

// chain_rules.cpp
// Every element's extended key usage, where present, allows serverAuth.
bool chainAllowsServers(const CERT_CHAIN_CONTEXT *chain);
bool chainHasNameConstraints(const CERT_CHAIN_CONTEXT *chain);

// trusted_roots.cpp
bool isTrustedRoot(HCERTSTORE roots, const CERT_CONTEXT *certificate);

// data.cpp
bool established(const SchannelSession *session);
int32_t encryptAndSend(SchannelSession *session, const uint8_t *plain, size_t length);
// Decrypts the next record with data: *data points into the session's
// buffer until dropRecord.  0, TK_CLOSE_ALERT, 4, or VARNEX_PROTOCOL_ERROR.
int32_t decryptRecord(SchannelSession *session, uint8_t **data, size_t *length);
void dropRecord(SchannelSession *session);
// Keeps bytes for the next Read: behind what is pending already, or in front.
int32_t keepPending(SchannelSession *session, const uint8_t *bytes, size_t length, bool inFront);
void dropPending(SchannelSession *session);

// digest_engine.cpp
extern const DigestEngine PLATFORM_DIGEST_ENGINE;

// relay_channel.cpp
int32_t askGatewayForDestination(SchannelSession *session, const char *host, uint32_t port);

// Slot entry points, by file: schannelName for every slot the toolkit fills.
#define VARNEX_SLOT_FUNCTION(Name) schannel##Name
#include "toolkit_table.h"
