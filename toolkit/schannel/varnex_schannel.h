/*
 * VARNEX_B.dll over SChannel: a TLS toolkit on the platform's own TLS,
 * reached through SSPI, behind brenvale's toolkit table
 * (brenvale_toolkit.h).  Its statuses, limits and suite groups are the
 * family's (varnex.h).  It behaves as the OpenSSL toolkit (varnex_b.h)
 * wherever the platform allows; the places it differs are marked
 * "Differs:" below.  The DLL exports initialiseBufferedVARNEXFunctionTable,
 * which fills every named slot (the reserved slots are left null),
 * varnexDescription, and of varnex.h's optional exports the failure reason,
 * the peer facts, the resumption report, the client certificate, the pins
 * and the revocation demand (see the end).  It links its runtime statically
 * and imports only system DLLs (KERNEL32, ADVAPI32, SECUR32, CRYPT32,
 * bcrypt, msvcrt).
 *
 * The toolkit never touches a socket.  InitializeSecurityContextW,
 * EncryptMessage and DecryptMessage work on buffers the toolkit fills from
 * netRead and drains into netWrite.  Ciphertext is read one TLS record at a
 * time and never past the record in progress, so no complete record (the
 * peer's close alert behind its last data) waits inside the toolkit while
 * the host waits for the socket to become readable.  A session remembers
 * the last netRead and netWrite it was handed.
 *
 * Waiting.  A would-block (netRead giving status 0 and a count of 0) is
 * retried by calling netRead again, so the library's wait allowance and the
 * host's idle routine bound every wait.
 *
 * Slots
 *   Init (0)            0: SChannel is part of the system.
 *   SessionCreate (2)   a session record and its receive buffer; 0 or 9.
 *   SessionFree (3)     releases the record, its platform context and
 *                       credentials and any bytes it still holds (wiped);
 *                       writes 0 through the address; 0.
 *   SessionAttach (15)  takes the context's protocol versions, suite group
 *                       and trusted roots as they are now; a second attach
 *                       starts the session afresh; 0, 3 for a null context or
 *                       session.
 *   Handshake (5)       a TLS client handshake: credentials for the chosen
 *                       versions and suites (SCH_CREDENTIALS; SCHANNEL_CRED
 *                       with TLS 1.2 alone where the platform has no
 *                       SCH_CREDENTIALS, and under Wine, which does not
 *                       honour its disabled protocols), the platform's
 *                       handshake with its own certificate check turned off,
 *                       then the checks below.  One handshake per attach:
 *                       another gives VARNEX_NOT_READY.  Statuses: 0, 4, 9,
 *                       50, 58, 59, 70, 72, 73, 74.  A negotiated version the toolkit did
 *                       not offer fails with 50.
 *   HandshakeToDestination (7)
 *                       as the OpenSSL toolkit's, word for word: CONNECT
 *                       inside the channel, any 2xx is success and bytes
 *                       behind the answer's header reach the first Read; a
 *                       407 answered through the prompt on the same
 *                       connection when the gateway keeps it open, with
 *                       Digest (MD5 or SHA-256, the hashes and the client
 *                       nonce from the platform's CNG) whenever it is
 *                       offered, else Basic; otherwise
 *                       VARNEX_RELAY_CREDENTIALS_NEXT and the next
 *                       handshake through that gateway sends credentials with
 *                       its first request; VARNEX_RELAY_REFUSED,
 *                       VARNEX_RELAY_NO_CREDENTIALS, VARNEX_RELAY_BAD_ANSWER,
 *                       VARNEX_RELAY_CREDENTIALS_REFUSED as documented there.
 *                       The credential rules are the same: a gateway is known
 *                       by its verified name and port (by its address while
 *                       the name check is removed); the password is asked as
 *                       kind 1 (the store may answer) only for the gateway
 *                       the stored credentials were last handed to, and
 *                       before any for the first verified gateway that asks;
 *                       kind 5 (always the dialog) for every other, for one
 *                       that refused what it was sent, and for an unchecked
 *                       peer; refused credentials are never sent again
 *                       unasked.  The code is shared with the OpenSSL
 *                       toolkit.  The destination host must be a DNS name or
 *                       a dotted address (letters, digits, '-', '.', '_', at
 *                       most 255) and the port 1 to 65535, else
 *                       VARNEX_REFUSED_ARGUMENT and nothing is sent.
 *   Write (11)          draws the send's plaintext through plainSource until
 *                       it hands out nothing, sealing records of at most the
 *                       stream's largest message; 0 once every byte drawn is
 *                       written, 4 when the transport failed,
 *                       VARNEX_PROTOCOL_ERROR after a TLS error or the close.
 *   Read (12)           waits for plaintext and hands it to plainSink: 0 when
 *                       bytes were delivered, 43 on the peer's close alert
 *                       (SEC_I_CONTEXT_EXPIRED on Windows; on Wine an alert
 *                       record that opens to no data), 4 on a transport
 *                       failure, VARNEX_PROTOCOL_ERROR on a TLS error.  What
 *                       plainSink cannot take (9) is kept and handed over
 *                       first by the next Read.  TLS 1.3 messages after the
 *                       handshake (SEC_I_RENEGOTIATE) are handled inside.
 *                       20 is never returned.
 *   Close (13)          sends the close alert (ApplyControlToken with
 *                       SCHANNEL_SHUTDOWN); 0 once it is written (again 0
 *                       without sending for a second Close), 4 when the
 *                       transport failed, VARNEX_PROTOCOL_ERROR after a TLS
 *                       error, VARNEX_NOT_READY without a handshake or when
 *                       the gateway refused the tunnel.
 *   SetPeerAddress (16) records the peer's IPv4 address and port, which name
 *                       a gateway that asks for credentials.  0.
 *   SeedStatus (19)     writes 1 into the cell and returns 0: the system's
 *                       generator seeds itself.
 *   Seed (22)           accepts the bytes and leaves them unused: the
 *                       system's generator takes no input from a program,
 *                       and the bytes are not kept.  0.
 *   ContextCreate (23)  a client context (suite group "COM", protocol value
 *                       1, the system's trust store); 0 out of memory.
 *   ContextFree (24)    releases the context.
 *   SetCipherSuites (26) "COM": forward-secret AEAD suites (no RSA key
 *                       exchange, no CBC).  "GOV": COM without SHA-1 and MD5.
 *                       "ALL": every suite the platform enables except 3DES,
 *                       DES and RC4.  Given to the platform as disabled
 *                       algorithms of SCH_CREDENTIALS; applied to sessions
 *                       attached afterwards.  0, or 3 for any other text.
 *                       Differs: the platform's suites are the starting
 *                       point (no choice of curves or signature schemes);
 *                       with SCHANNEL_CRED (Wine, and Windows before
 *                       SCH_CREDENTIALS) all three groups are ignored and
 *                       the platform's own suites are negotiated (under Wine
 *                       ECDHE with AES-GCM against the usual servers).
 *   SetCAs (27)         (context, second, first), the two values of
 *                       SSLSetCAs(first, second): first = path of a PEM
 *                       bundle, second = path of a folder whose files are
 *                       PEM certificates (every file is read; other text is
 *                       passed over); paths in the system's ANSI code page.
 *                       When at least one is given, only the certificates
 *                       loaded are trusted roots for sessions attached
 *                       afterwards; both 0 restores the system's trust
 *                       store.  0, or VARNEX_CA_LOAD_FAILED when no
 *                       certificate could be loaded (the roots in force stay).
 *                       Differs: the folder needs no hashed names.
 *   SetNameCheck (28)   as the OpenSSL toolkit's: the field is read at each
 *                       handshake; with a routine registered, the handshake
 *                       fails with 59 unless a DNS name of the server
 *                       certificate (its subject alternative names, or its
 *                       common names when it has none) matches through the
 *                       routine, with the same wildcard rule (shared code);
 *                       an empty name matches nothing; a name that is no
 *                       plain DNS name fails with VARNEX_UNUSABLE_SERVER_NAME
 *                       before a byte is sent.  The platform's SSL policy
 *                       with the server name is a second check (59 when it
 *                       finds the name wrong, 58 otherwise).  Two nulls
 *                       remove the name check only, never the chain check.
 *   StartOption (29)    as the OpenSSL toolkit's for VARNEX_START_CREDENTIALS_HELD
 *                       (0 for it and for option 0); 19 accepts any other
 *                       bits and ignores them.
 *   SetPromptCallback (30) the credential prompt for relay authentication; 0.
 *   SetLookupCallback (31) never called (the toolkit connects to nothing); 0.
 *   GetStrengthRange (32) low 16 bits 128, high 16 bits 256.
 *   GetSessionStrength (33) the negotiated cipher's strength in bits
 *                       (SECPKG_ATTR_CONNECTION_INFO); 0 before a handshake.
 *   GetSessionPacketOverhead (34) the bytes one record adds to its
 *                       plaintext, from the negotiated suite: 22 for TLS
 *                       1.3, 29 for TLS 1.2 with AES-GCM or AES-CCM, 21 for
 *                       ChaCha20-Poly1305, as the OpenSSL toolkit reports;
 *                       for another suite (CBC) the stream sizes' header and
 *                       trailer until a record has been sent, then the least
 *                       a sent record added on the wire.  0 before a
 *                       handshake.
 *   SetProtocolVersion (35) 1 (the value a context starts with) and 3: TLS
 *                       1.2 and TLS 1.3 offered, the highest the server has
 *                       negotiated.  0: TLS 1.3 only, failing with
 *                       VARNEX_HANDSHAKE_FAILED where the server or the
 *                       platform lacks it.  Nothing older than TLS 1.2 is
 *                       used.  0, or 3 for other values.
 *                       Differs: Wine 8.0 has no TLS 1.3, and its
 *                       SCH_CREDENTIALS enables SSL 3.0 to TLS 1.2 whatever
 *                       is disabled; under Wine (ntdll exports
 *                       wine_get_version) the toolkit asks for SCHANNEL_CRED
 *                       with TLS 1.2 alone instead (value 0 then fails with
 *                       50 before a byte is sent).  The version negotiated
 *                       is checked after every handshake as well: one that
 *                       was not offered fails with 50.
 *
 * Certificate check.  After the platform's handshake, before a byte of the
 * host's is sent: the chain from CertGetCertificateChain with the trusted
 * roots as an additional store must show no error but an untrusted root or
 * unknown revocation, and its top must be one of the roots SetCAs loaded
 * (with the system's trust store: no error at all); then revocation, the name,
 * the SSL policy and the pins.  A failed check sends a fatal alert
 * (bad_certificate, unknown_ca, certificate_revoked) where the platform
 * makes one.  Revocation: the chain engine fetches the CRLs and OCSP
 * answers the chain points to through the system's own network settings
 * (docs/windows-revocation.md); revoked fails with 73, an unknown status
 * passes (best effort, the default) or fails with 74 (required).  Differs: Wine 8.0's chain engine finds an ECDSA
 * signature whose r or s is shorter than the curve's size invalid
 * (CERT_TRUST_IS_NOT_SIGNATURE_VALID), about one P-256 certificate in 128,
 * so such a server fails with 58 under Wine alone.
 *
 * Optional exports (varnex.h)
 *   varnexLastFailureReason  the other toolkit's words where the meaning is
 *                       the same ("certificate has expired", "unable to get
 *                       local issuer certificate", "the certificate is for
 *                       NAMES, not for NAME"), with the chain engine's
 *                       status, the depth and the subject.
 *   varnexLastPeerFacts  every field; the suite's standard name from the
 *                       platform (Wine leaves its hash "<unknown>": it is
 *                       taken from the connection's hash algorithm).
 *   varnexLastHandshakeResumed  from SECPKG_ATTR_SESSION_INFO, or the
 *                       shape of a TLS 1.2 handshake where the platform
 *                       cannot say.  Credentials are kept for the process
 *                       per protocol value, suite group and client
 *                       certificate, and the target name is the expected
 *                       name, so the platform's session cache resumes.
 *                       Differs: Wine 8.0 keeps no session (its second
 *                       ClientHello offers neither an ID nor a ticket).
 *   varnexSetClientCertificate  a .p12/.pfx file with its password, or a
 *                       certificate with its key in CurrentUser\MY by its
 *                       SHA-1 thumbprint; offered to whichever server asks.
 *                       Differs: a PEM certificate and key are refused
 *                       (75): the platform takes a key only from a key
 *                       container.  A key that does not match its
 *                       certificate is refused (75).  Under Wine the key
 *                       must be RSA, and Wine keeps the first PFX key a
 *                       prefix imported in one default container, so a
 *                       later PFX with another key is refused.
 *   varnexSetPinnedKeys, varnexSetRevocationCheck  as varnex.h says.
 * Differs: no varnexSupports (so no VARNEX_START_READ_RETURNS) and no
 * half-close.  Status 50 also covers a negotiated version that was not
 * offered and a platform that has no credentials for the versions asked.
 */
#ifndef VARNEX_SCHANNEL_H
#define VARNEX_SCHANNEL_H

#include "varnex.h"

#endif
