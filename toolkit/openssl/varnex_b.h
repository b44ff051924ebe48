/*
 * libvarnex_b.so: a TLS toolkit over OpenSSL 3 behind brenvale's toolkit
 * table (brenvale_toolkit.h).  Its statuses, limits and optional exports
 * are the family's (varnex.h); this header says what this engine does with
 * them.  The library exports initialiseBufferedVARNEXFunctionTable, which
 * fills every named slot (the reserved slots are left null), and every
 * optional export of varnex.h: varnexSupports (VARNEX_SUPPORTS_READ_RETURNS),
 * for a host's diagnostics varnexLastFailureReason, varnexLastPeerFacts and
 * varnexLastHandshakeResumed, and varnexEndSendingOnNextWrite, a half-close
 * for a host that forwards.  brenvale itself calls only the first.
 *
 * The toolkit never touches a socket.  All ciphertext moves through the
 * netRead and netWrite callbacks of each call (an OpenSSL BIO of its own whose
 * read and write are those callbacks), all plaintext through plainSource and
 * plainSink.  Each netWrite is whole TLS records (a handshake flight, a
 * record of a send, the close alert), and TLS 1.3's middlebox compatibility
 * mode is always on, as brenvale_toolkit.h asks at netWrite.  A session
 * remembers the last netRead and netWrite it was handed, so a Read that must
 * write (a TLS 1.3 key update asking for ours) and a Write that must read (a
 * TLS 1.2 renegotiation) work with the callbacks of the handshake.
 *
 * Resumption.  A context keeps the sessions its servers hand out (TLS 1.3
 * tickets, which arrive with the first Read after the handshake or with the
 * drain of a Close, TLS 1.2 tickets and session IDs) for up to 64 peers, the
 * least recently used making room, and the next handshake with the same peer
 * offers it.  A peer is the expected name the certificate was verified for,
 * the port, and for Handshake also the address; for HandshakeToDestination
 * the gateway alone (its name and port, whatever destination it is asked
 * for); with the name check removed, the address and the port.  The offer is
 * made only under the same protocol versions and suite group.  A server that
 * declines it runs a full handshake with every check; one that accepts sends
 * no certificate, which was checked for this name when the session was made.
 * SetCAs forgets every kept session, and so does ContextFree.  A handshake
 * that fails after offering a session, and a connection that meets a TLS
 * error (VARNEX_PROTOCOL_ERROR), forget that peer's session.  Expired
 * sessions are never offered.
 *
 * Waiting.  A would-block (netRead giving status 0 and a count of 0) is
 * retried by calling netRead again; the toolkit never spins without calling
 * it, so the library's wait allowance (netRead answers 4 when it runs out)
 * and the host's idle routine bound every wait.
 *
 * Slots
 *   Init (0)            starts OpenSSL; 0, or 9 when it cannot start.
 *   SessionCreate (2)   a session record without an engine object; 0 or 9.
 *   SessionFree (3)     releases the record, its engine object and any bytes
 *                       it still holds; writes 0 through the address; 0.
 *   Handshake (5)       a TLS client handshake with the peer.
 *   HandshakeToDestination (7)
 *                       the peer is a relay gateway: after the TLS handshake
 *                       with it, "CONNECT host:port HTTP/1.1" with a Host line
 *                       is sent inside the channel.  Any 2xx answer is
 *                       success; bytes behind the answer's header reach the
 *                       first Read.  A 407 answer with a challenge the
 *                       toolkit can answer makes it ask the credential
 *                       prompt and send "Proxy-Authorization" on the same
 *                       connection when the gateway keeps it open: Digest
 *                       (RFC 7616; MD5 or SHA-256, plain or -sess, qop
 *                       auth; SHA-256 when both are offered) whenever the
 *                       gateway offers it, else Basic (a challenge of a
 *                       Proxy-Authenticate header whose scheme is Basic, in
 *                       any letter case).  When the gateway closes the
 *                       connection, the handshake fails with
 *                       VARNEX_RELAY_CREDENTIALS_NEXT.  Either way the
 *                       context remembers this gateway and its challenge,
 *                       so the next handshake through it asks the prompt
 *                       first and sends the credentials with its first
 *                       request (for Digest with the remembered nonce and
 *                       the next nonce count).  Under the start option
 *                       VARNEX_START_CREDENTIALS_HELD a gateway not yet
 *                       heard from gets Basic credentials with the first
 *                       request.  A Digest answer met by a
 *                       new challenge with stale=true is sent once more
 *                       with the new nonce and is no refusal.  A 407
 *                       without a challenge the toolkit can answer fails
 *                       with VARNEX_RELAY_REFUSED and the failure reason
 *                       names the schemes offered.
 *                       Credentials.  A gateway is known by the name its
 *                       certificate was verified for and its port.  The
 *                       prompt's message names it ("relay.example.net:443
 *                       asks for a user name and password"); it asks for the
 *                       user name as kind 0 and the password as kind 1 (the
 *                       store answers without a dialog) only for the gateway
 *                       the stored credentials were last handed to, and
 *                       before any for the first gateway that asks.  Every
 *                       other gateway, one that refused the credentials it
 *                       was sent, and every peer while the name check is
 *                       removed (named by its address then) get kind 5 for
 *                       the password: the dialog is always shown, and with no
 *                       terminal no credentials are given
 *                       (VARNEX_RELAY_NO_CREDENTIALS).  Credentials the
 *                       gateway refuses fail the handshake with
 *                       VARNEX_RELAY_CREDENTIALS_REFUSED and are never sent
 *                       again unasked.  What is typed into the dialog goes
 *                       into the store, so the gateway it was typed for
 *                       becomes the one the store answers.  Once the
 *                       answer's header has been read nothing more is read.
 *                       The destination host must be a DNS name or a
 *                       dotted address (letters, digits, '-', '.', '_', at
 *                       most 255 characters) and the port 1 to 65535, else
 *                       VARNEX_REFUSED_ARGUMENT and nothing is sent.
 *   Write (11)          draws the send's plaintext through plainSource until
 *                       it hands out nothing and writes all of it; 0 once
 *                       every byte it drew is written.  A write the engine
 *                       must retry is retried with the same bytes.
 *   Read (12)           waits for plaintext and hands it to plainSink: 0 when
 *                       bytes were delivered (or, with the start option
 *                       VARNEX_START_READ_RETURNS, when none has come), 43 on
 *                       the peer's close alert
 *                       (with or without bytes delivered before it), 4 on a
 *                       transport failure (peer gone, wait allowance used
 *                       up), VARNEX_PROTOCOL_ERROR on a TLS error.  Everything
 *                       the engine has decrypted is handed over before it
 *                       returns.  TLS 1.3 session tickets and key updates are
 *                       handled inside and never end a waiting Read by
 *                       themselves.  20 is never returned.
 *   Close (13)          sends the close alert; 0 once it is written, 4 when
 *                       the transport failed, VARNEX_PROTOCOL_ERROR when the
 *                       session already met a TLS error (no alert can go
 *                       out), VARNEX_NOT_READY when no handshake was made or
 *                       the gateway refused the tunnel.
 *   SessionAttach (15)  creates the session's engine object from the context
 *                       (replacing an earlier one); 0, 3 for a null context
 *                       or session, 9 out of memory.
 *   SetPeerAddress (16) records the peer's IPv4 address and port; the port
 *                       (and, while the name check is removed, the address)
 *                       names the gateway when it asks for credentials.  0.
 *   SeedStatus (19)     writes 1 into the cell when the engine's generator is
 *                       seeded, else 0; returns 0 when seeded, else
 *                       VARNEX_RANDOM_NOT_READY (socket creation then fails).
 *   Seed (22)           mixes the bytes into the calling thread's public
 *                       and private generators as the additional input of a
 *                       generate call (RAND_add with entropy 0 where those
 *                       generators do not exist): they never replace the
 *                       engine's own entropy and force no reseed.  0.
 *   ContextCreate (23)  a client context that verifies the server's chain
 *                       against the system trust store; 0 on failure.  When
 *                       the environment variable SSLKEYLOGFILE names a file
 *                       at this moment, the secrets of every session of the
 *                       context are appended to it in the NSS key-log format
 *                       (a line each; the file is created with mode 0600, a
 *                       file that cannot be opened is skipped silently).
 *                       For debugging only.
 *   ContextFree (24)    releases the context.  Sessions attached to it keep
 *                       their engine objects (OpenSSL counts references).
 *   SetCipherSuites (26) "COM": forward-secret AEAD suites (AES-GCM and
 *                       ChaCha20-Poly1305 with ECDHE or DHE; the engine's
 *                       TLS 1.3 defaults).  "GOV": only FIPS-approved
 *                       algorithms: AES-GCM and AES-CCM suites with ECDHE and
 *                       SHA-2, curves P-256, P-384 and P-521, ECDSA and RSA
 *                       signatures with SHA-2.  "ALL": every suite of the
 *                       engine's HIGH class with authentication and
 *                       encryption (no anonymous, null, PSK, SRP or 3DES
 *                       suites) and every TLS 1.3 suite.  Applied to sessions
 *                       attached afterwards.  0, or 3 for any other text.
 *                       "COM" is the default.
 *   SetCAs (27)         (context, second, first), the two values of
 *                       SSLSetCAs(first, second): first = path of a PEM
 *                       bundle file, second = path of a directory of hashed
 *                       CA certificates (c_rehash layout); either may be 0.
 *                       When at least one is given, they replace the system
 *                       trust store for sessions attached afterwards; both 0
 *                       restores the system trust store.  Chain verification
 *                       is never turned off.  0, or VARNEX_CA_LOAD_FAILED when
 *                       nothing could be loaded (the trust store is then
 *                       unchanged).
 *   SetNameCheck (28)   (context, compare, address of the expected-name
 *                       field).  The field is read at each handshake.  With
 *                       a routine registered, the handshake fails with 59
 *                       unless a DNS name of the server certificate (its
 *                       subject alternative names, or its common names when
 *                       it has none) matches the expected name through the
 *                       routine; an empty expected name matches nothing, and
 *                       one trailing dot of the expected name is dropped
 *                       first.  An expected name that is not a plain DNS
 *                       name (labels of letters, digits, hyphens and
 *                       underscores, 1 to 63 characters each, at most 253 in
 *                       all, one trailing dot) fails the handshake with
 *                       VARNEX_UNUSABLE_SERVER_NAME before a byte is sent.
 *                       A certificate name "*.rest" is a wildcard: the star
 *                       stands for exactly one non-empty left-most label of
 *                       the expected name and the rest of that name is
 *                       compared with rest through the routine; rest must
 *                       hold at least two labels, and a wildcard never
 *                       matches an IP address.  Any other name with a star
 *                       (partial labels, a star further right) matches
 *                       nothing.  Two nulls remove the name check only, never
 *                       the chain check.  0.
 *   StartOption (29)    a set of bits, for the whole process: option 0
 *                       (the default), VARNEX_START_READ_RETURNS and
 *                       VARNEX_START_CREDENTIALS_HELD give 0, any other
 *                       bits are ignored and give 19.  Each call replaces
 *                       the options of the one before.
 *   SetPromptCallback (30) the credential prompt for relay authentication; 0.
 *   SetLookupCallback (31) stored and never called: the toolkit connects to
 *                       nothing itself (the library makes every connection,
 *                       and the gateway resolves the destination's name), so
 *                       it never needs an address for a name.  0.
 *   GetStrengthRange (32) low 16 bits: the weakest strength in bits any
 *                       group of suites can negotiate (128); high 16 bits: the
 *                       strongest (256).
 *   GetSessionStrength (33) the negotiated cipher's strength in bits (128 or
 *                       256); 0 before a handshake.
 *   GetSessionPacketOverhead (34) the bytes one TLS record adds to its
 *                       plaintext for the negotiated version and cipher: the
 *                       5-byte header, then for TLS 1.3 the content-type byte
 *                       and the AEAD tag; for TLS 1.2 the explicit nonce (8
 *                       for GCM and CCM) and the tag, or for CBC suites the IV,
 *                       the MAC and the largest padding (a block).  0 before
 *                       a handshake.
 *   SetProtocolVersion (35) 1 (the value a context starts with, and the
 *                       library's at load; "ssl" in the host's vocabulary)
 *                       and 3 ("tls", "detect"): TLS 1.2 and TLS 1.3 are
 *                       offered and the highest the server has is
 *                       negotiated.  0: TLS 1.3 only; a server without it
 *                       fails the handshake with VARNEX_HANDSHAKE_FAILED.
 *                       Nothing older than TLS 1.2 is ever offered.
 *                       Applied to sessions attached afterwards.  0, or 3 for
 *                       other values (nothing changes).
 */
#ifndef VARNEX_B_H
#define VARNEX_B_H

#include "varnex.h"

/* varnexLastFailureReason gives the engine's own reasons: for a chain that
 * did not verify, the verify error's text, number and depth and the subject
 * of the certificate it was found at ("certificate has expired (verify error
 * 10 at depth 0, CN=www.example.org)"); for a name mismatch, the
 * certificate's names and the expected one; for any other TLS failure the
 * engine's first error ("unsupported protocol", "tlsv1 alert protocol
 * version", "decryption failed or bad record mac"). */

#endif
