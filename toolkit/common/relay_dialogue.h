// Asking a relay gateway for the destination inside an established TLS
// channel: "CONNECT host:port HTTP/1.1", its answer, and credentials when the
// gateway asks for them.  The toolkit hands in its channel as a table of
// entry points; nothing here knows the TLS engine.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "brenvale_toolkit.h"
#include "digest_response.h"
#include "gateways.h"

// Each entry answers 0 or the failure status of the channel: the transport's
// (4), TK_CLOSE_ALERT when the peer closed the channel, VARNEX_PROTOCOL_ERROR
// on a TLS error.
struct RelayChannel {
    void *state;
    // Writes all the bytes; a retry is always made with the same bytes.
    int32_t (*writeAll)(void *state, const uint8_t *bytes, size_t length);
    // Reads at least one byte and at most capacity; *moved is the count.
    int32_t (*readSome)(void *state, uint8_t *bytes, size_t capacity, size_t *moved);
    // Keeps the destination's bytes that arrived behind a 2xx answer, for the
    // first Read; 0 or TK_OUT_OF_MEMORY.  Called only with length > 0.
    int32_t (*keepEarly)(void *state, const uint8_t *bytes, size_t length);
};

// What the context remembers about gateways, and how to ask for credentials.
struct RelayCredentials {
    GatewayMemory *wantingCredentials;
    CredentialOwner *owner;
    CredentialPromptFn prompt;
    const DigestEngine *digest;  // the engine's hash for Digest; null: Basic only
    // The host holds credentials for the gateway it relays through (a start
    // option): the first request to a gateway the store may answer carries
    // them as Basic, unasked, as a gateway that asked before gets them.
    bool basicFirst;
};

// Only name and address characters (letters, digits, '-', '.', '_', 1 to 255
// of them) and a port of 1 to 65535: nothing that could end or extend the
// request line.  Checked before the handshake, so nothing unchecked is sent.
bool validDestination(const char *host, uint32_t port);

// The whole dialogue with the gateway identified as gateway; the destination
// has passed validDestination.  0 once the tunnel is open; otherwise
// VARNEX_RELAY_REFUSED, VARNEX_RELAY_CREDENTIALS_NEXT, VARNEX_RELAY_NO_CREDENTIALS,
// VARNEX_RELAY_BAD_ANSWER, VARNEX_RELAY_CREDENTIALS_REFUSED, VARNEX_RELAY_NO_ANSWER,
// VARNEX_REFUSED_ARGUMENT, 4, TK_OUT_OF_MEMORY, with the failure reason set
// where there is more to say.
// Once the answer's header has been read nothing more is read.
// The dialogue's status says it ended in good order over a channel without
// fault (the gateway refused, wanted credentials, closed after its answer,
// or none could be given): the TLS session is sound and may be resumed.
bool relayGatewayAnswered(int32_t status);

int32_t relayAskForDestination(const RelayChannel *channel, RelayCredentials *credentials,
                               const GatewayIdentity *gateway, const char *host, uint32_t port);
