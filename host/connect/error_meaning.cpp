#include "error_meaning.h"

#include "brenvale.h"
#include "varnex_b.h"

namespace {

struct Meaning {
    int32_t code;
    const char *words;
};

constexpr Meaning MEANINGS[] = {
    {ERR_GATEWAY_LOOKUP, "no address was found for the name"},
    {ERR_CONNECTION_FAILED, "the connection was refused, or closed by the peer during the handshake"},
    {ERR_NETWORK_UNREACHABLE, "the peer's network cannot be reached"},
    {ERR_CONNECT_TIMED_OUT, "the connection attempt timed out"},

    {ERR_TOOLKIT_BASE + VARNEX_REFUSED_ARGUMENT, "an argument was refused (a destination name or port the gateway cannot be asked for)"},
    {ERR_TOOLKIT_BASE + TK_TRANSPORT_FAILED, "the connection failed: the peer went away or did not answer in time"},
    {ERR_TOOLKIT_BASE + TK_OUT_OF_MEMORY, "out of memory"},
    {ERR_TOOLKIT_BASE + VARNEX_HANDSHAKE_FAILED, "the TLS handshake failed (no common protocol version or cipher suite, or the peer sent an alert)"},
    {ERR_TOOLKIT_BASE + VARNEX_CERTIFICATE_UNTRUSTED, "the server's certificate is not trusted (unknown issuer, expired, or not yet valid)"},
    {ERR_TOOLKIT_BASE + TK_NAME_MISMATCH, "the server's certificate is for another name"},
    {ERR_TOOLKIT_BASE + VARNEX_RELAY_REFUSED, "the gateway refused to connect to the destination"},
    {ERR_TOOLKIT_BASE + VARNEX_RELAY_CREDENTIALS_NEXT, "the gateway wants credentials on a new connection"},
    {ERR_TOOLKIT_BASE + VARNEX_RELAY_NO_CREDENTIALS, "the gateway wants credentials and none were given"},
    {ERR_TOOLKIT_BASE + VARNEX_RELAY_CREDENTIALS_REFUSED, "the gateway refused the credentials that were sent"},
    {ERR_TOOLKIT_BASE + VARNEX_RELAY_BAD_ANSWER, "the gateway's answer was not understood"},
    {ERR_TOOLKIT_BASE + VARNEX_PROTOCOL_ERROR, "a TLS error on the established connection"},
    {ERR_TOOLKIT_BASE + VARNEX_NOT_READY, "the connection is not established"},
    {ERR_TOOLKIT_BASE + VARNEX_CA_LOAD_FAILED, "the CA certificates could not be loaded"},
    {ERR_TOOLKIT_BASE + VARNEX_RANDOM_NOT_READY, "the random generator is not seeded"},
    {ERR_TOOLKIT_BASE + VARNEX_UNUSABLE_SERVER_NAME, "the expected server name is not a plain DNS name"},

    {WSA_E_WOULDBLOCK, "the operation would block"},
    {WSA_E_NOTSOCK, "not a socket"},
    {10014, "a bad address was given"},
    {10022, "an invalid argument"},
    {10024, "too many open sockets"},
    {WSA_E_SOCKTNOSUPPORT, "socket type not supported"},
    {10047, "address family not supported"},
    {10048, "address already in use"},
    {10049, "the address is not available"},
    {10050, "the network is down"},
    {WSA_E_NETUNREACH, "the network is unreachable"},
    {10053, "the connection was aborted"},
    {10054, "the connection was reset by the peer"},
    {WSA_E_NOBUFS, "no buffer space (out of memory)"},
    {10057, "the socket is not connected"},
    {10058, "the connection has been shut down"},
    {WSA_E_TIMEDOUT, "the connection timed out"},
    {WSA_E_CONNREFUSED, "the connection was refused"},
    {10065, "no route to the host"},
    {WSA_NOTINITIALISED, "the library is not started"},
    {11001, "the host is not known"},
    {11002, "the name server did not answer; try again"},
    {11003, "the name server failed"},
    {11004, "the name has no IPv4 address"},
};

}  // namespace

const char *errorMeaning(int32_t code) {
    for (const Meaning &meaning : MEANINGS)
        if (meaning.code == code) return meaning.words;
    if (code > ERR_TOOLKIT_BASE && code < ERR_TOOLKIT_BASE + 100000) return "the TLS toolkit failed";
    return "unexpected failure";
}
