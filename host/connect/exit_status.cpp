/*
 * Turns the code of a failed connect into the exit status of the process, and holds the help text
 * that explains those statuses. A table pairs library, toolkit, Winsock and proxy-route codes with
 * a status, and a code that is not in it counts as a failure to connect. Table, enum and help text
 * are separate, so a change to one has to be carried to the others by hand.
 */
#include "exit_status.h"

#include "brenvale.h"
#include "route.h"
#include "varnex.h"

namespace {

struct CodeKind {
    int32_t code;
    ExitStatus status;
};

// Toolkit statuses reach the client with ERR_TOOLKIT_BASE added, so the table has to hold them in
// that form to match; a bare status would be compared with the wrong number.
constexpr int32_t TOOLKIT(int32_t status) { return ERR_TOOLKIT_BASE + status; }

// Only codes whose status is not EXIT_CONNECT need a row. Running out of memory or buffers is
// listed for that reason: without its row it would be reported as a refused or unreachable peer.
constexpr CodeKind KINDS[] = {
    {ERR_GATEWAY_LOOKUP, EXIT_NAME},
    {11001, EXIT_NAME},  // host not found
    {11002, EXIT_NAME},  // try again
    {11003, EXIT_NAME},  // no recovery
    {11004, EXIT_NAME},  // no IPv4 address
    {TOOLKIT(VARNEX_CERTIFICATE_UNTRUSTED), EXIT_CERTIFICATE},
    {TOOLKIT(TK_NAME_MISMATCH), EXIT_CERTIFICATE},
    {TOOLKIT(VARNEX_PINNED_KEY_MISMATCH), EXIT_CERTIFICATE},
    {TOOLKIT(VARNEX_CERTIFICATE_REVOKED), EXIT_CERTIFICATE},
    {TOOLKIT(VARNEX_REVOCATION_UNKNOWN), EXIT_CERTIFICATE},
    {TOOLKIT(VARNEX_CLIENT_CERTIFICATE_UNUSABLE), EXIT_USAGE},
    {TOOLKIT(VARNEX_UNUSABLE_SERVER_NAME), EXIT_USAGE},
    {TOOLKIT(VARNEX_REFUSED_ARGUMENT), EXIT_USAGE},
    {TOOLKIT(VARNEX_RELAY_REFUSED), EXIT_GATEWAY},
    {TOOLKIT(VARNEX_RELAY_BAD_ANSWER), EXIT_GATEWAY},
    {TOOLKIT(VARNEX_RELAY_NO_ANSWER), EXIT_GATEWAY},
    {TOOLKIT(VARNEX_RELAY_CREDENTIALS_NEXT), EXIT_CREDENTIALS},
    {TOOLKIT(VARNEX_RELAY_NO_CREDENTIALS), EXIT_CREDENTIALS},
    {TOOLKIT(VARNEX_RELAY_CREDENTIALS_REFUSED), EXIT_CREDENTIALS},
    {TOOLKIT(TK_OUT_OF_MEMORY), EXIT_TRANSFER},
    {WSA_E_NOBUFS, EXIT_TRANSFER},
    {ROUTE_PROXY_REFUSED, EXIT_PROXY},
    {ROUTE_PROXY_BAD_ANSWER, EXIT_PROXY},
    {ROUTE_DESTINATION_UNREACHABLE, EXIT_PROXY},
    {ROUTE_DESTINATION_REFUSED, EXIT_PROXY},
    {ROUTE_PROXY_NO_CREDENTIALS, EXIT_PROXY_CREDENTIALS},
    {ROUTE_PROXY_CREDENTIALS_REFUSED, EXIT_PROXY_CREDENTIALS},
    {ROUTE_PROXY_CREDENTIALS_NEXT, EXIT_PROXY_CREDENTIALS},
};

// One literal joined from adjacent pieces: each piece needs its own newline where a line ends, and
// continuation lines are indented to stand under the text after the number.
const char TEXT[] =
    "  0  the connection was made and ended normally, by the server's close\n"
    "     alert or, with --close-on-eof, by ours\n"
    "  1  the connection was made and then failed: it was cut (a reset, say),\n"
    "     it stayed idle past --idle-timeout, no answer came within --timeout,\n"
    "     or standard input or output failed; also any failure not listed here\n"
    "     (out of memory, the library not starting)\n"
    "  2  a bad command line or proxy setting, a client certificate that\n"
    "     cannot be used, or a toolkit without a feature asked for\n"
    "  3  a name could not be resolved\n"
    "  4  no connection: refused, unreachable, timed out (--connect-timeout,\n"
    "     --timeout during the handshake), or the TLS handshake failed (a\n"
    "     gateway's refusal of the client certificate among them)\n"
    "  5  the server's certificate is not trusted, is for another name, matches\n"
    "     no --pinned-key, is revoked, or its revocation status could not be had\n"
    "     with --cert-status\n"
    "  6  the gateway refused to connect to the destination, or its answer was\n"
    "     not understood\n"
    "  7  the gateway wanted credentials: none could be given or read, or it\n"
    "     refused them\n"
    "  8  the proxy (--proxy, or http://, socks5:// from the environment) did\n"
    "     not open the tunnel: it refused (403, a SOCKS rule), its answer was\n"
    "     not understood, or it could not reach the destination\n"
    "  9  the proxy wanted credentials: none could be given or read, or it\n"
    "     refused them\n";

}  // namespace

// Meant for codes of connects that failed: 0 has no special case and would fall through to
// EXIT_CONNECT like an unlisted code. The first matching row wins, so a second row for the same
// code would have no effect.
ExitStatus connectExitStatus(int32_t code) {
    for (const CodeKind &kind : KINDS)
        if (kind.code == code) return kind.status;
    // Everything else that stops a connect stops it before there is one:
    // refused, unreachable, timed out, a transport or handshake failure.
    return EXIT_CONNECT;
}

// The text has static storage, so the caller must not free it and may keep the pointer.
const char *exitStatusText() { return TEXT; }
