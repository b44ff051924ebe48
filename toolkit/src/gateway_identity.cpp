// Who a gateway is, and the context's memory of gateways that want
// credentials with the first request (they answered 407 and closed).
#include <stdio.h>
#include <string.h>

#include "gateways.h"

void identifyGateway(const VarnexSession *session, GatewayIdentity *gateway) {
    memset(gateway, 0, sizeof *gateway);
    gateway->port = session->peerPort;
    // Reached only after a handshake, so a checked name matched the
    // certificate; it is a plain DNS name of at most 253 characters.
    if (!session->checkName) {
        gateway->address = session->peerAddress;
        return;
    }
    const char *name = session->expectedName;
    for (size_t i = 0; i < GATEWAY_NAME_MAX && name[i] != 0; i++)
        gateway->name[i] = name[i] >= 'A' && name[i] <= 'Z' ? (char)(name[i] - 'A' + 'a') : name[i];
}

bool sameGateway(const GatewayIdentity *a, const GatewayIdentity *b) {
    return a->port == b->port && a->address == b->address && strcmp(a->name, b->name) == 0;
}

void describeGateway(const GatewayIdentity *gateway, char *text, size_t capacity) {
    if (gateway->name[0] != 0) {
        snprintf(text, capacity, "%s:%u", gateway->name, gateway->port);
        return;
    }
    uint32_t a = gateway->address;
    snprintf(text, capacity, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
             gateway->port);
}

bool wantsCredentials(const GatewayMemory *memory, const GatewayIdentity *gateway) {
    for (int i = 0; i < GATEWAY_MEMORY_SLOTS; i++)
        if (memory->used[i] && sameGateway(&memory->gateway[i], gateway)) return true;
    return false;
}

void rememberWantsCredentials(GatewayMemory *memory, const GatewayIdentity *gateway) {
    if (wantsCredentials(memory, gateway)) return;
    uint32_t slot = memory->next++ % GATEWAY_MEMORY_SLOTS;
    memory->gateway[slot] = *gateway;
    memory->used[slot] = 1;
}
