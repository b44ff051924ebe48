/*
 * What every toolkit of this family shares with the hosts that run over it,
 * whichever TLS engine is underneath: the status values besides the toolkit
 * contract's own, the limits, the start option, the suite groups, and the
 * exports a toolkit may have beside initialiseBufferedVARNEXFunctionTable.
 * A host includes this header and no toolkit's own.  Each toolkit's header
 * includes it and adds what its engine does: varnex_b.h (OpenSSL 3,
 * libvarnex_b.so) and varnex_schannel.h (SChannel, VARNEX_B.dll).
 */
#ifndef VARNEX_H
#define VARNEX_H

#include <string.h>

#include "brenvale_toolkit.h"

/*
 * Status values a toolkit returns besides 0, 4 (transport failed),
 * 9 (out of memory), 19 (StartOption accepted), 43 (close alert) and
 * 59 (certificate name mismatch), as X(name, number, meaning) rows that make
 * the constants and the texts of brenvaleErrorText (a host sees each as
 * 1000000 + the status).  In more detail than the meanings say:
 *   61  also a 407 without a Basic or usable Digest challenge (the failure
 *       reason names the schemes the gateway offered).
 *   62  the gateway closed the connection with its 407: connect again, and
 *       the credentials go with the first request.
 *   63  the prompt was cancelled, no dialog could be shown (no terminal),
 *       its memory ran short, or the user name is unusable (empty, or with a
 *       colon); no credentials were sent.
 *   64  the answer is not HTTP, its header is larger than
 *       VARNEX_RELAY_HEADER_LIMIT, or it ended early.
 *   66  no attach, no handshake, or the gateway refused the tunnel.
 *   69  a 407, or a 401 as tinyproxy answers; the next connection asks for
 *       them afresh.
 *   70  nothing was sent.
 *   71  the handshake with the gateway finished, and the wait for its
 *       answer to CONNECT ran out (or the connection failed without closing).
 */
#define VARNEX_STATUSES(X)                                                                  \
    X(VARNEX_REFUSED_ARGUMENT, 3,                                                           \
      "an argument was refused (a destination name or port the gateway cannot be asked for)") \
    X(VARNEX_HANDSHAKE_FAILED, 50,                                                          \
      "the TLS handshake failed (no common protocol version or cipher suite, "              \
      "or the peer sent an alert)")                                                         \
    X(VARNEX_CERTIFICATE_UNTRUSTED, 58,                                                     \
      "the server's certificate is not trusted (unknown issuer, expired, or not yet valid)") \
    X(VARNEX_RELAY_REFUSED, 61, "the gateway refused to connect to the destination")        \
    X(VARNEX_RELAY_CREDENTIALS_NEXT, 62,                                                    \
      "the gateway wants credentials on a new connection: connect again to send them")      \
    X(VARNEX_RELAY_NO_CREDENTIALS, 63, "the gateway wants credentials and none were given") \
    X(VARNEX_RELAY_BAD_ANSWER, 64, "the gateway's answer was not understood")               \
    X(VARNEX_PROTOCOL_ERROR, 65, "a TLS error on the established connection")               \
    X(VARNEX_NOT_READY, 66, "the connection is not established")                            \
    X(VARNEX_CA_LOAD_FAILED, 67, "the CA certificates could not be loaded")                 \
    X(VARNEX_RANDOM_NOT_READY, 68, "the random generator is not seeded")                    \
    X(VARNEX_RELAY_CREDENTIALS_REFUSED, 69,                                                 \
      "the gateway refused the credentials that were sent")                                 \
    X(VARNEX_UNUSABLE_SERVER_NAME, 70, "the expected server name is not a plain DNS name") \
    X(VARNEX_RELAY_NO_ANSWER, 71, "the gateway did not answer CONNECT in time")           \
    X(VARNEX_PINNED_KEY_MISMATCH, 72,                                                       \
      "the server's public key matches none of the pinned keys")                            \
    X(VARNEX_CERTIFICATE_REVOKED, 73, "the server's certificate is revoked")                \
    X(VARNEX_REVOCATION_UNKNOWN, 74,                                                        \
      "the server's revocation status is required and none could be had")                   \
    X(VARNEX_CLIENT_CERTIFICATE_UNUSABLE, 75,                                               \
      "the client certificate or its key could not be loaded")

BV_ERROR_ENUM(VarnexStatus, VARNEX_STATUSES);

/* Start option (SSLEnsureStarted's startOption): a Read that finds no
 * plaintext does not wait for it.  It processes what has arrived (session
 * tickets, key updates, parts of a record) and returns 0 having delivered
 * nothing, so the library's receive reports 10035.  For a host that waits on
 * its sockets itself: with the default, a receive called because the socket
 * turned readable waits inside the toolkit when what arrived was only
 * tickets, however long the server stays silent.  Not every toolkit has it:
 * VARNEX_SUPPORTS_READ_RETURNS says which. */
#define VARNEX_START_READ_RETURNS 1

/* Start option: the host holds credentials for the gateway it relays
 * through.  Basic needs no challenge, so the first CONNECT to a gateway the
 * store may answer (a verified one: before any the first that is asked, then
 * the one they were handed to, while it has not refused them) carries them,
 * asked from the prompt as a 407 would have asked, and a call costs one TLS
 * connection instead of two.  A gateway that wants Digest answers that
 * request with its challenge (a 407 without Basic, which is no refusal),
 * answered on the same connection when it keeps it open.  A gateway that
 * asked before in this context is answered as it asked (Digest with its
 * nonce), as without the option.  For a host whose credentials are for one
 * gateway: set it only when the user gave them for the gateway configured;
 * a toolkit without it ignores the bit (19). */
#define VARNEX_START_CREDENTIALS_HELD 2

/* The largest gateway answer header read, in bytes. */
#define VARNEX_RELAY_HEADER_LIMIT 16384

/* GetStrengthRange packs the weakest and the strongest strength in bits. */
#define VARNEX_WEAKEST_BITS 128
#define VARNEX_STRONGEST_BITS 256

/* The longest failure reason, in bytes (varnexLastFailureReason). */
#define VARNEX_FAILURE_REASON_MAX 511

/* The suite groups SetCipherSuites takes by name, as X(Name, value) rows; a
 * context starts with COM.  What each group holds is the engine's (each
 * toolkit's header says). */
#define VARNEX_SUITE_GROUPS(X) X(COM, 0) X(GOV, 1) X(ALL, 2)

#define VARNEX_SUITE_GROUP_CONSTANT(Name, value) VARNEX_SUITES_##Name = value,
typedef enum VarnexSuiteGroup { VARNEX_SUITE_GROUPS(VARNEX_SUITE_GROUP_CONSTANT) } VarnexSuiteGroup;

/* The group a SetCipherSuites text names, or -1 for any other text (null
 * too): the names are compared exactly, letter case included. */
static inline int32_t varnexSuiteGroupOf(const char *text) {
#define VARNEX_SUITE_GROUP_MATCH(Name, value) \
    if (strcmp(text, #Name) == 0) return value;
    if (text == 0) return -1;
    VARNEX_SUITE_GROUPS(VARNEX_SUITE_GROUP_MATCH)
#undef VARNEX_SUITE_GROUP_MATCH
    return -1;
}

/* The values SetProtocolVersion takes: 1 (a context's first value) and 3
 * offer TLS 1.2 and TLS 1.3, 0 TLS 1.3 alone.  Any other value is refused
 * with VARNEX_REFUSED_ARGUMENT and changes nothing. */
static inline int varnexProtocolValueKnown(int32_t value) {
    return value == 0 || value == 1 || value == 3;
}

/* A toolkit fills every slot that is not reserved.  Expanding
 * BV_TOOLKIT_SLOTS(VARNEX_NAMED_SLOT_ROW) gives VARNEX_NAMED_SLOT(field, Name)
 * for each of those slots in slot order, with VARNEX_NAMED_SLOT defined by
 * the expander: a toolkit declares its slot functions and fills its table
 * from this one list. */
#define VARNEX_NAMED_SLOT_REQUIRED(field, Name) VARNEX_NAMED_SLOT(field, Name)
#define VARNEX_NAMED_SLOT_OPTIONAL(field, Name) VARNEX_NAMED_SLOT(field, Name)
#define VARNEX_NAMED_SLOT_RESERVED(field, Name)
#define VARNEX_NAMED_SLOT_ROW(slot, field, Name, presence) VARNEX_NAMED_SLOT_##presence(field, Name)

/*
 * Optional exports.  A toolkit may export any of these beside its table
 * function, and one it lacks is simply absent (a missing symbol, not a stub):
 * a host that runs over whichever toolkit ships looks each one up by name
 * and does without it when it is not there; a host linked to one toolkit
 * calls those its header says it has.  libvarnex_b.so exports them all;
 * VARNEX_B.dll over SChannel all but varnexSupports and the half-close.  Each comes with its pointer
 * type for the lookup.
 */

/* What the toolkit says it is: its kind and its engine with the engine's
 * version, one line of UTF-8 ("brenvale toolkit over OpenSSL 3.0.22 ...").
 * Never null.  A host shows it beside the file the toolkit was loaded from,
 * so that what really runs is plain (a test toolkit says it gives no
 * security).  Absent: the file alone tells. */
typedef const char *(BV_CALL *VarnexDescriptionFn)(void);

/* What a toolkit does beyond the common table, as bits; a toolkit without
 * this export has none of them. */
#define VARNEX_SUPPORTS_READ_RETURNS 0x1u /* StartOption honours VARNEX_START_READ_RETURNS */
typedef uint32_t(BV_CALL *VarnexSupportsFn)(void);

/* The reason of the calling thread's last failed Handshake,
 * HandshakeToDestination, Write, Read or Close, in words (UTF-8, at most
 * VARNEX_FAILURE_REASON_MAX bytes, no control characters), for a host to show
 * beside the status; empty when the failure has no more to say than its
 * status (a transport failure: the library's code says it), or when the last
 * such call succeeded.  The two handshake slots clear it first; Write, Read
 * and Close clear it when they start their work, so one refused at once with
 * VARNEX_NOT_READY (a Close after a failed handshake) leaves the reason of
 * the failure that came before.  Never null; valid until the thread's next
 * slot call.  Absent: a host shows the status's meaning alone. */
typedef const char *(BV_CALL *VarnexLastFailureReasonFn)(void);

/* What the calling thread's last handshake learned of its peer (the relay
 * gateway itself when there is one: the destination is reached through it).
 * Every field is zero-terminated UTF-8 without control characters (they
 * become '?'), cut to its size at a character boundary; a field the
 * handshake did not get to is empty. */
typedef struct VarnexPeerFacts {
    char subject[256];   /* the server certificate's subject, "CN=www.example.org,O=Example" */
    char issuer[256];    /* its issuer, the same way */
    char dnsNames[512];  /* its subject alternative DNS names, ", " between them (its
                            common names when it has none: the names the check reads) */
    char notBefore[32];  /* "2025-01-31 00:00:00 UTC" */
    char notAfter[32];   /* the expiry, the same way */
    char protocol[16];   /* "TLS 1.3" or "TLS 1.2" */
    char cipher[64];     /* the suite's standard name, "TLS_AES_256_GCM_SHA384",
                            "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384" */
    char revocation[96]; /* what the revocation check found: "good (stapled)",
                            "revoked", "not checked: nothing stapled",
                            "not checked: offline"; empty when none was made */
} VarnexPeerFacts;

/* The facts of the calling thread's last Handshake or HandshakeToDestination.
 * Both slots empty every field when they start.  The certificate's fields
 * are filled once the server's certificate has arrived, also when the
 * handshake then fails (a chain that did not verify, a name mismatch, a
 * gateway that refused the destination), so a host can show what was
 * presented; protocol and cipher only when the TLS handshake completed.
 * Never null; valid, and unchanged by the other slots, until the thread's
 * next handshake slot call.  Absent: nothing to show. */
typedef const VarnexPeerFacts *(BV_CALL *VarnexLastPeerFactsFn)(void);

/* 1 when the calling thread's last Handshake or HandshakeToDestination
 * resumed a session the context kept (its TLS handshake, whatever the gateway
 * answered after it), else 0 (a full handshake, a failed one, or none yet).
 * Absent: whether it resumed cannot be told. */
typedef int32_t(BV_CALL *VarnexLastHandshakeResumedFn)(void);

/* A TLS half-close: the next Write on the calling thread, once it has sent
 * its bytes, sends the close alert and ends the session's sending direction;
 * Read goes on delivering what the peer sends up to its own close alert or
 * the end of the stream, and Close then sends no second alert.  Through the
 * library: call this, then send 0 bytes on the socket (the send returns 0, or
 * -1 when the alert could not be sent).  A Write after the alert fails.  The
 * request is for the thread's next Write whatever its session, so nothing may
 * send on the thread in between.  Absent: no half-close. */
typedef void(BV_CALL *VarnexEndSendingOnNextWriteFn)(void);

/* A client certificate for every later handshake of the process (with the
 * destination in "!", with the gateway through one), for the peer that asks
 * for one.  Exactly one of certificateFile and storeThumbprint is set:
 *   certificateFile  a PEM file holding the certificate (and its chain, and
 *                    the key when keyFile is null), or a PKCS#12 / PFX file
 *                    (the name ends in .p12 or .pfx) holding all of them;
 *   keyFile          the PEM key, or null;
 *   password         the PKCS#12 file's or the key's password, or null;
 *   storeThumbprint  a certificate with its key in the user's "MY" store,
 *                    by its SHA-1 thumbprint in hex (stores are a Windows
 *                    toolkit's; another refuses it).
 * The strings are read during the call and not kept.  A null argument
 * clears.  0, or VARNEX_CLIENT_CERTIFICATE_UNUSABLE with the reason in
 * varnexLastFailureReason (the file, and what was wrong: unreadable, no key,
 * the wrong password, a key that does not match).  Absent: no client
 * certificates. */
typedef struct VarnexClientCertificate {
    const char *certificateFile;
    const char *keyFile;
    const char *password;
    const char *storeThumbprint;
} VarnexClientCertificate;
typedef int32_t(BV_CALL *VarnexSetClientCertificateFn)(const VarnexClientCertificate *certificate);

/* Public-key pins for every later handshake's server certificate (the
 * gateway's with one, else the destination's), in the form
 * "sha256//BASE64[;sha256//BASE64...]": the base64 SHA-256 of the
 * certificate's DER SubjectPublicKeyInfo.  The key must match one pin in
 * addition to the chain and name checks, never instead of them; a mismatch
 * fails the handshake with VARNEX_PINNED_KEY_MISMATCH.  0, or
 * VARNEX_REFUSED_ARGUMENT for a list not in that form (nothing changes).
 * Null or "" clears.  Absent: no pinning. */
typedef int32_t(BV_CALL *VarnexSetPinnedKeysFn)(const char *pins);

/* How much the revocation check demands, for every later handshake.  Either
 * way a certificate known to be revoked fails with
 * VARNEX_CERTIFICATE_REVOKED.  With VARNEX_REVOCATION_BEST_EFFORT (the
 * default) a status that cannot be had passes, and VarnexPeerFacts's
 * revocation field says so; with VARNEX_REVOCATION_REQUIRED it fails with
 * VARNEX_REVOCATION_UNKNOWN.  Where the status comes from is the toolkit's:
 * the response the server staples (OpenSSL), the system's own fetching
 * (SChannel).  0, or VARNEX_REFUSED_ARGUMENT for another value.  Absent: the
 * toolkit's own behaviour, and no strict setting. */
#define VARNEX_REVOCATION_BEST_EFFORT 0
#define VARNEX_REVOCATION_REQUIRED 1
typedef int32_t(BV_CALL *VarnexSetRevocationCheckFn)(int32_t policy);

#ifdef __cplusplus
extern "C" {
#endif
uint32_t BV_CALL varnexSupports(void);
const char *BV_CALL varnexLastFailureReason(void);
const VarnexPeerFacts *BV_CALL varnexLastPeerFacts(void);
int32_t BV_CALL varnexLastHandshakeResumed(void);
void BV_CALL varnexEndSendingOnNextWrite(void);
int32_t BV_CALL varnexSetClientCertificate(const VarnexClientCertificate *certificate);
int32_t BV_CALL varnexSetPinnedKeys(const char *pins);
int32_t BV_CALL varnexSetRevocationCheck(int32_t policy);
#ifdef __cplusplus
}
#endif

#endif
