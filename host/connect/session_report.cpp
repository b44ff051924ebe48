#include "session_report.h"

#include <stdio.h>

#include <string>

#include "client_platform.h"
#include "shown_text.h"

namespace {

std::string modeText(const ClientOptions &options) {
    uint16_t gatewayPort = options.gatewayPort != 0 ? options.gatewayPort : 443;
    switch (options.mode) {
        case GatewayMode::Relay:
            return "relay gateway " + options.relayHost + ":" + std::to_string(gatewayPort) +
                   ", asked for " + options.host + ":" + std::to_string(options.port);
        case GatewayMode::Star:
            return "gateway on the destination (\"*\"), port " + std::to_string(gatewayPort) +
                   ", asked for " + options.host + ":" + std::to_string(options.port);
        case GatewayMode::Direct:
            break;
    }
    return "direct (\"!\"), plain TLS to " + options.host + ":" + std::to_string(options.port);
}

// The toolkit names the protocol and the suite (varnexLastPeerFacts).  A
// toolkit that does not has its per-record overhead tell them apart: 22 bytes is TLS 1.3 (header, content type, 16-byte tag),
// 29 a TLS 1.2 AES-GCM or AES-CCM suite (header, explicit nonce, tag), 21 TLS
// 1.2 ChaCha20-Poly1305.  Any other figure is TLS 1.2 with a suite the
// overhead does not name: a CBC suite's, or a toolkit's estimate before its
// first record went out (SChannel's stream sizes), so the suite is not guessed.
struct Negotiated {
    const char *protocol;
    std::string cipher;
};

Negotiated negotiatedFrom(uint16_t overhead, uint16_t strength) {
    std::string bits = std::to_string(strength) + "-bit ";
    if (overhead == 22)
        return {"TLS 1.3", strength == 128 ? "TLS_AES_128_GCM_SHA256 (or the CCM suite)"
                                           : "TLS_AES_256_GCM_SHA384 or TLS_CHACHA20_POLY1305_SHA256"};
    if (overhead == 29) return {"TLS 1.2", "ECDHE/DHE with " + bits + "AES-GCM (or AES-CCM)"};
    if (overhead == 21) return {"TLS 1.2", "ECDHE/DHE with ChaCha20-Poly1305"};
    if (overhead == 0) return {"unknown", "unknown"};
    return {"TLS 1.2", "not told by the toolkit"};
}

}  // namespace

void reportSession(const ClientOptions &options, const Connection &connection, double connectSeconds) {
    uint16_t strength = SSLGetSessionStrength(connection.handle);
    uint16_t overhead = SSLGetSessionPacketOverhead(connection.handle);
    int32_t range = SSLGetStrengthRange();
    Negotiated negotiated = negotiatedFrom(overhead, strength);
    const VarnexPeerFacts *facts = toolkitPeerFacts();
    std::string toolkitProtocol;
    if (facts != nullptr && facts->protocol[0] != 0) {
        toolkitProtocol = shownText(facts->protocol);
        negotiated = {toolkitProtocol.c_str(), shownText(facts->cipher)};
    }
    const char *checked = SSLGetCommonName();
    const char *protocolAsked = options.protocol.empty() ? "detect" : options.protocol.c_str();
    const char *groupAsked = options.cipherGroup.empty() ? "COM" : options.cipherGroup.c_str();

    fprintf(stderr, "brenvale-connect: mode: %s\n", modeText(options).c_str());
    fprintf(stderr, "brenvale-connect: peer: %s, connected in %.3f s (handshake included)\n",
            peerAddressText(connection.handle).c_str(), connectSeconds);
    fprintf(stderr, "brenvale-connect: certificate name: %s\n",
            options.skipNameCheck ? "NOT CHECKED (--insecure-skip-name-check)"
                                  : (checked != nullptr ? checked : "(none)"));
    fprintf(stderr, "brenvale-connect: protocol: %s (asked: %s)\n", negotiated.protocol, protocolAsked);
    fprintf(stderr, "brenvale-connect: cipher: %s (group %s)\n", negotiated.cipher.c_str(), groupAsked);
    fprintf(stderr, "brenvale-connect: strength: %u bits (the toolkit's range %d to %d)\n",
            (unsigned)strength, range & 0xffff, (range >> 16) & 0xffff);
    fprintf(stderr, "brenvale-connect: per-record overhead: %u bytes\n", (unsigned)overhead);
    int32_t resumed = toolkitHandshakeResumed();
    fprintf(stderr, "brenvale-connect: session: %s\n",
            resumed < 0 ? "not told by the toolkit" : resumed ? "resumed" : "new (full handshake)");
}

void reportTransfer(uint64_t sent, uint64_t received, double seconds) {
    fprintf(stderr, "brenvale-connect: sent %llu bytes, received %llu bytes in %.3f s\n",
            (unsigned long long)sent, (unsigned long long)received, seconds);
}
