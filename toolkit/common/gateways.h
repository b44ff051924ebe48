// Gateways that ask for credentials: who they are, which of them want
// credentials with the first request, and which may be answered from the
// library's credential store.  Kept per toolkit context.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "auth_challenges.h"

// Who a gateway is when it asks for credentials: the name its certificate
// was verified for (lower case) and its port.  The name is what the
// certificate proves; the address is not (a name may move to another address,
// and an address may serve other names).  The port sets apart other services
// of the same host.  A peer whose name was not checked (the name check
// removed) is known by its address and port only, and its name is empty.
constexpr size_t GATEWAY_NAME_MAX = 253;
struct GatewayIdentity {
    char name[GATEWAY_NAME_MAX + 1];
    uint32_t address;  // 0 for a verified name
    uint32_t port;
};

// The challenge a gateway last made: Basic, and the Digest challenge whose
// nonce later answers may use again, with the count of answers it has had.
struct RememberedChallenge {
    bool basic;
    DigestChallenge digest;
    uint32_t nonceCount;
};

// Gateways that asked for credentials; the next handshake through one of
// them sends credentials at once, answering the challenge remembered.
constexpr int GATEWAY_MEMORY_SLOTS = 8;
struct GatewayMemory {
    GatewayIdentity gateway[GATEWAY_MEMORY_SLOTS];
    uint8_t used[GATEWAY_MEMORY_SLOTS];
    RememberedChallenge challenge[GATEWAY_MEMORY_SLOTS];
    uint32_t next;  // the slot the next new gateway takes, round robin
};

// A salted hash of the answers the prompt gave (user name and password), by
// which the credentials handed out are known again without keeping them.
constexpr size_t CREDENTIAL_PRINT_BYTES = 32;
constexpr size_t CREDENTIAL_SALT_BYTES = 16;
struct CredentialPrint {
    bool answered;   // the prompt gave both answers
    bool made;       // and digest holds their hash
    bool userNamed;  // the user name was not empty
    uint8_t digest[CREDENTIAL_PRINT_BYTES];
};

// Whose credentials the library's store holds: the gateway they were last
// handed to (from the store, or typed into the prompt's dialog, which writes
// them into the store), what they were, and whether it refused them.  Only
// that gateway, and before any the first verified gateway that asks, is
// answered from the store.  The host may store other credentials at any time
// without the toolkit seeing it: those belong to no gateway yet.
struct CredentialOwner {
    bool claimed;
    bool refused;
    GatewayIdentity gateway;
    CredentialPrint print;  // of the credentials handed to the gateway
    bool salted;
    uint8_t salt[CREDENTIAL_SALT_BYTES];  // for this context's prints
};

// gateway_identity.cpp
// The gateway behind a session that finished its handshake: with the name
// check on, verifiedName (a plain DNS name the certificate matched) and the
// port; with it removed, the address and the port.
void identifyGateway(bool nameChecked, const char *verifiedName, uint32_t address, uint32_t port,
                     GatewayIdentity *gateway);
bool sameGateway(const GatewayIdentity *a, const GatewayIdentity *b);
// "relay.example.net:443", or the dotted address for a peer whose name was
// not checked; always terminated, cut to capacity.
void describeGateway(const GatewayIdentity *gateway, char *text, size_t capacity);
bool wantsCredentials(const GatewayMemory *memory, const GatewayIdentity *gateway);
// The gateway's remembered challenge, or null when it never asked.
RememberedChallenge *rememberedChallenge(GatewayMemory *memory, const GatewayIdentity *gateway);
// Remembers (or replaces) the gateway's challenge, its nonce not yet answered.
RememberedChallenge *rememberWantsCredentials(GatewayMemory *memory, const GatewayIdentity *gateway,
                                              const OfferedSchemes *offered);

// credential_owner.cpp
// True when the prompt may answer from the store (kinds 0 and 1) for this
// gateway; otherwise it must ask (kinds 0 and 5).
bool storeMayAnswer(const CredentialOwner *owner, const GatewayIdentity *gateway);
// True when the store may be asked for a gateway it may not answer, only to
// learn whether it still holds what was handed out: the answers are used
// only when they differ (the host stored new ones).  Asked only when the
// owned user name was not empty, so the store shows its password in a dialog
// (which it does when its user name is empty) only after the host changed it.
bool storeMayBeCompared(const CredentialOwner *owner, const GatewayIdentity *gateway);
// Whether print is of the credentials last handed out; true when either
// print could not be made, so unknown credentials are never taken for new.
bool sameAsHandedOut(const CredentialOwner *owner, const CredentialPrint *print);
// The prompt gave credentials, which now sit in the store, for this gateway.
void credentialsHandedTo(CredentialOwner *owner, const GatewayIdentity *gateway,
                         const CredentialPrint *print);
// The gateway refused the credentials it was sent.
void credentialsRefusedBy(CredentialOwner *owner, const GatewayIdentity *gateway);
