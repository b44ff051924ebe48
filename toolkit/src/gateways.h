// Gateways that ask for credentials: who they are, which of them want
// credentials with the first request, and which may be answered from the
// library's credential store.
#pragma once

#include <stddef.h>

#include "records.h"

// gateway_identity.cpp
void identifyGateway(const VarnexSession *session, GatewayIdentity *gateway);
bool sameGateway(const GatewayIdentity *a, const GatewayIdentity *b);
// "relay.example.net:443", or the dotted address for a peer whose name was
// not checked; always terminated, cut to capacity.
void describeGateway(const GatewayIdentity *gateway, char *text, size_t capacity);
bool wantsCredentials(const GatewayMemory *memory, const GatewayIdentity *gateway);
void rememberWantsCredentials(GatewayMemory *memory, const GatewayIdentity *gateway);

// credential_owner.cpp
// True when the prompt may answer from the store (kinds 0 and 1) for this
// gateway; otherwise it must ask (kinds 0 and 5).
bool storeMayAnswer(const CredentialOwner *owner, const GatewayIdentity *gateway);
// The prompt gave credentials, which now sit in the store, for this gateway.
void credentialsHandedTo(CredentialOwner *owner, const GatewayIdentity *gateway);
// The gateway refused the credentials it was sent.
void credentialsRefusedBy(CredentialOwner *owner, const GatewayIdentity *gateway);
