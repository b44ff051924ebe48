// What the lower interface's tests stand on, on either platform: the table,
// loopback addresses, a listener and a lower socket connected to a peer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "brenvale_host.h"
#include "peer_socket.h"

inline const SocketInterface &lower() { return *hostLowerInterface(); }

// 127.0.0.1:port, in network order whatever the machine's own.
inline SocketAddressIn loopback(uint16_t port) {
    SocketAddressIn to{};
    to.family = ADDRESS_FAMILY_INET;
    const uint8_t portBytes[2] = {uint8_t(port >> 8), uint8_t(port)};
    const uint8_t addressBytes[4] = {127, 0, 0, 1};
    memcpy(&to.port, portBytes, sizeof portBytes);
    memcpy(&to.address, addressBytes, sizeof addressBytes);
    return to;
}

// A loopback listener on a free port.
struct Listener {
    PeerHandle handle = PEER_NONE;
    uint16_t port = 0;
    explicit Listener(int backlog = 4) { handle = peerListen(port, backlog); }
    ~Listener() { close(); }
    PeerHandle accept() { return peerAccept(handle); }
    void close() {
        if (handle != PEER_NONE) peerClose(handle);
        handle = PEER_NONE;
    }
};

// A port nothing listens on: its listener closes on return.
inline uint16_t closedPort() { return Listener().port; }

// A lower socket connected to a loopback peer.  The peer closes first: a
// close waits for the peer to end its side.
struct ConnectedPair {
    Listener listener;
    SocketHandle handle = SOCKET_NONE;
    PeerHandle peer = PEER_NONE;
    ConnectedPair() {
        handle = lower().socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
        SocketAddressIn to = loopback(listener.port);
        EXPECT_EQ(lower().connect(handle, &to, sizeof to), 0);
        peer = listener.accept();
    }
    ~ConnectedPair() {
        closePeer();
        if (handle != SOCKET_NONE) lower().close(handle);
    }
    void closePeer() {
        if (peer != PEER_NONE) peerClose(peer);
        peer = PEER_NONE;
    }
};

inline int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

// With no blocked socket to wait on, the idle call sleeps the time asked,
// returns at once when asked for none, and leaves the last error as it was.
inline void expectIdleSleepsAndKeepsTheLastError() {
    setLowerLastError(WSA_E_WOULDBLOCK);
    auto started = std::chrono::steady_clock::now();
    for (int k = 0; k < 5; ++k) hostIdle(10);
    EXPECT_GE(elapsedMs(started), 45);
    EXPECT_EQ(lowerLastError(), WSA_E_WOULDBLOCK);
    EXPECT_EQ(hostIdle(0), 0);
    EXPECT_EQ(hostIdle(-5), 0);
}

// An address of a host entry as dotted text.
inline std::string dotted(const char *address) {
    const auto *bytes = (const unsigned char *)address;
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}
