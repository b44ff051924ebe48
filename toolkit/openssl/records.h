// The toolkit's own records: the context behind a ToolkitContext handle and
// the session behind a ToolkitSession handle.
#pragma once

#include <openssl/ssl.h>
#include <stddef.h>
#include <stdint.h>

#include "digest_response.h"
#include "gateways.h"
#include "session_cache.h"
#include "varnex_b.h"

// The engine's security level of every context: no key, group or signature
// weaker than 112 bits, for the server's certificate and our own.
constexpr int CONTEXT_SECURITY_LEVEL = 2;

struct VarnexContext {
    SSL_CTX *engine;
    int32_t suites;           // VarnexSuiteGroup
    int32_t protocolVersion;  // 0, 1 or 3
    NameCompareFn nameCompare;
    const char *expectedName;  // the library's field, read at each handshake
    GatewayMemory gatewaysWantingCredentials;
    CredentialOwner credentialOwner;
};

struct VarnexSession {
    SSL *engine;
    VarnexContext *context;
    // The callbacks and record of the slot call in progress; the last ones
    // handed stay for calls that are given only one direction.
    NetReadFn netRead;
    NetWriteFn netWrite;
    SecureSocket *record;
    int32_t transportStatus;  // first failing netRead/netWrite status of the current step
    int32_t nameMismatch;     // set by the certificate check during the handshake
    // The status of a pin or revocation check that ended the handshake, or 0.
    int32_t peerCheckFailure;
    // The engine's words for the TLS error that stopped the established
    // session (static text), or null: a later Close, which cannot send its
    // alert then, says why.  Under TLS 1.3 a server's refusal of the client
    // certificate arrives this way, after our handshake is over.
    const char *stoppedBy;
    int32_t handshakeDone;
    // Set when the gateway did not open the tunnel: the TLS channel to the
    // gateway is up, but no byte of the host's may cross it.
    int32_t tunnelRefused;
    uint32_t transportCalls;  // netRead/netWrite calls made, to tell a retry that moved nothing
    // Set while a step that waits for bytes runs: the transport read then
    // waits itself instead of handing the engine a retry for every wait.
    int32_t waitInTransport;
    // The expected name as read at the start of the handshake, without a
    // trailing dot; checkName tells whether a name check is registered.
    char expectedName[512];
    int32_t checkName;
    uint32_t peerAddress;
    uint32_t peerPort;
    // Destination bytes that arrived behind the gateway's answer; handed to
    // plainSink by the first Read.
    uint8_t *early;
    size_t earlyLength;
    // The context's settings when the engine object was made, which it keeps.
    int32_t attachedVersion;
    int32_t attachedSuites;
    // Resumption: the key kept sessions of this connection go under (set
    // when the handshake begins; cleared once the connection failed, so
    // nothing it brings is kept), the cache generation at that moment, and
    // whether a kept session was offered, and until when that one could be:
    // a session the server hands out on resuming it lasts no longer.
    SessionKey cacheKey;
    uint32_t cacheGeneration;
    int32_t keyReady;
    int32_t sessionOffered;
    int64_t offeredNotAfter;
    // A Write ended the sending direction with our close alert (the
    // half-close): Close has nothing more to send.
    int32_t sendingEnded;
};

inline VarnexContext *contextOf(ToolkitContext handle) { return (VarnexContext *)handle; }
inline VarnexSession *sessionOf(ToolkitSession handle) { return (VarnexSession *)handle; }

// Toolkit-wide callbacks registered by the library.
extern CredentialPromptFn registeredPrompt;
extern AddressLookupFn registeredLookup;
// False under VARNEX_START_READ_RETURNS: a Read without plaintext returns.
extern bool readWaitsForPlaintext;
// True under VARNEX_START_CREDENTIALS_HELD: Basic goes with the first CONNECT.
extern bool hostHoldsCredentials;

// transport_bio.cpp: a BIO whose read and write are the session's callbacks.
BIO *transportBioNew(VarnexSession *session);

// engine_step.cpp: one SSL operation, retried while it would block.
// op returns the SSL_* result.  The step answers TK_OK when op succeeded,
// else -1 with SSL_get_error's code in *sslError; with retryWouldBlock false
// a would-block ends the step that way too (SSL_ERROR_WANT_READ or _WRITE).
typedef int (*EngineOp)(SSL *ssl, void *argument);
int engineStep(VarnexSession *session, EngineOp op, void *argument, bool retryWouldBlock,
               int *sslError);
void beginStep(VarnexSession *session);
// Empties the thread's error queue when it holds anything (another user of
// OpenSSL on the thread may have left errors there).
void emptyErrorQueue();
// Bytes for the two data operations; moved is what the engine took or gave.
struct EngineBytes {
    void *data;
    size_t length;
    size_t moved;
};
int engineWriteAll(SSL *engine, void *bytes);  // SSL_write_ex of all the bytes
int engineReadSome(SSL *engine, void *bytes);  // SSL_read_ex of up to length bytes
// Status of a failed data step: the transport's, 43 for the close alert, else 65.
int32_t dataFailureStatus(VarnexSession *session, int sslError);

// options.cpp
int32_t applyContextOptions(const VarnexContext *context);

// key_log.cpp: the key log of SSLKEYLOGFILE, when it names a file; false
// when memory ran short.
bool keyLogAttach(SSL_CTX *engine);

// server_name.cpp
int32_t prepareServerName(VarnexSession *session);
int certificateCallback(int preverifyOk, X509_STORE_CTX *store);
int32_t handshakeFailureStatus(VarnexSession *session);

// peer_facts.cpp: the facts varnexLastPeerFacts hands out.
void peerFactsClear();
void peerFactsTake(SSL *engine, bool handshakeDone);
void peerFactsNoteRevocation(const char *finding);

// handshake.cpp
int32_t runHandshake(VarnexSession *session, bool throughGateway);
void takeCallbacks(VarnexSession *session, NetReadFn netRead, NetWriteFn netWrite,
                   SecureSocket *record);

// resumption.cpp
// Sets the engine context up to hand every new session to the cache.
bool prepareResumption(SSL_CTX *engine);
// Before the handshake: offers the session kept for this peer, if any.
void offerKeptSession(VarnexSession *session, bool throughGateway);
// After it: notes for the thread whether it resumed; a failed handshake
// forgets the session it offered.
void handshakeEnded(VarnexSession *session, bool succeeded);
// The connection met a TLS error: its peer's kept session is dropped.
void forgetSession(VarnexSession *session);

// last_handshake_resumed.cpp
void noteHandshakeResumed(bool resumed);

// end_sending.cpp: whether the thread asked the next Write to end the sending
// direction; asking once is answered once.
bool takeEndSendingRequest(void);

// digest_engine.cpp: MD5, SHA-256 and random bytes for Digest answers.
extern const DigestEngine OPENSSL_DIGEST_ENGINE;

// relay_connect.cpp
int32_t askGatewayForDestination(VarnexSession *session, const char *host, uint32_t port);

// Slot entry points, by file: varnexName for every slot the toolkit fills.
#define VARNEX_SLOT_FUNCTION(Name) varnex##Name
#include "toolkit_table.h"
