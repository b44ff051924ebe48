// Who a gateway is, and the context's memory of gateways that want
// credentials with the first request (they answered 407 and closed).
#include <stdio.h>
#include <string.h>

#include "gateways.h"

void identifyGateway(bool nameChecked, const char *verifiedName, uint32_t address, uint32_t port,
                     GatewayIdentity *gateway) {
    // Zeroing the whole record terminates the name, as the loop below fills at most 253 of its 254
    // characters. It also leaves address 0 for a checked name and an empty name for an unchecked
    // one, which sameGateway needs because it compares all three fields.
    memset(gateway, 0, sizeof *gateway);
    gateway->port = port;
    if (!nameChecked) {
        gateway->address = address;
        return;
    }
    for (size_t i = 0; i < GATEWAY_NAME_MAX && verifiedName[i] != 0; i++) {
        char c = verifiedName[i];
        gateway->name[i] = c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
    }
}

bool sameGateway(const GatewayIdentity *a, const GatewayIdentity *b) {
    return a->port == b->port && a->address == b->address && strcmp(a->name, b->name) == 0;
}

void describeGateway(const GatewayIdentity *gateway, char *text, size_t capacity) {
    if (gateway->name[0] != 0) {
        snprintf(text, capacity, "%s:%u", gateway->name, gateway->port);
        return;
    }
    // The first octet sits in the top byte: 0xC0000201 is shown as 192.0.2.1.
    uint32_t a = gateway->address;
    snprintf(text, capacity, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
             gateway->port);
}

static int slotOf(const GatewayMemory *memory, const GatewayIdentity *gateway) {
    for (int i = 0; i < GATEWAY_MEMORY_SLOTS; i++)
        if (memory->used[i] && sameGateway(&memory->gateway[i], gateway)) return i;
    return -1;
}

bool wantsCredentials(const GatewayMemory *memory, const GatewayIdentity *gateway) {
    return slotOf(memory, gateway) >= 0;
}

// The pointer leads into memory itself, so a later rememberWantsCredentials can put another
// gateway's challenge behind it.
RememberedChallenge *rememberedChallenge(GatewayMemory *memory, const GatewayIdentity *gateway) {
    int slot = slotOf(memory, gateway);
    return slot >= 0 ? &memory->challenge[slot] : nullptr;
}

RememberedChallenge *rememberWantsCredentials(GatewayMemory *memory, const GatewayIdentity *gateway,
                                              const OfferedSchemes *offered) {
    int slot = slotOf(memory, gateway);
    if (slot < 0) {
        // Only an unknown gateway advances next. The ninth one finds next at 8, takes slot 0 and
        // displaces the gateway that has held a slot longest.
        slot = (int)(memory->next++ % GATEWAY_MEMORY_SLOTS);
        memory->gateway[slot] = *gateway;
        memory->used[slot] = 1;
    }
    RememberedChallenge *remembered = &memory->challenge[slot];
    remembered->basic = offered->basic;
    remembered->digest = offered->digest;
    // The count belongs to the nonce just copied, so it restarts even for a gateway already known.
    remembered->nonceCount = 0;
    return remembered;
}
