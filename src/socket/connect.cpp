// Upper slot 1: the peer from the gateway mode, the toolkit session prepared,
// the lower connection (with the thread's window messages pumped while it is in
// progress), the switch to non-blocking mode and the handshake.
#include "brenvale_platform.h"
#include "control/library_state.h"
#include "names/name_table.h"
#include "platform/platform.h"
#include "socket/call_guard.h"
#include "socket/error_report.h"
#include "socket/registry.h"
#include "socket/secure_socket.h"
#include "socket/socket_ops.h"
#include "socket/transport.h"
#include "support/text.h"

namespace {

constexpr int32_t BAD_ADDRESS_ERROR = WSA_E_FAULT;  // no destination given
constexpr int32_t WAIT_POLL_MICROSECONDS = 10000;
constexpr uint32_t DOTTED_ADDRESS_SIZE = 16;  // "255.255.255.255" and its terminator

enum ConnectMode { MODE_RELAY, MODE_GATEWAY_PORT, MODE_DIRECT };

ConnectMode chooseMode() {
    if (sameText(state.gatewayName, "*")) return MODE_GATEWAY_PORT;
    if (sameText(state.gatewayName, "!")) return MODE_DIRECT;
    return MODE_RELAY;  // any other name, the never-set empty one included
}

int32_t failConnect(SecureSocket *record, int32_t code) {
    ReportError(record->handle, code, REPORT_BOTH);
    return -1;
}

// A toolkit step failed; a peer that closed during it is the real reason.
int32_t toolkitFailure(SecureSocket *record, int32_t status) {
    return failConnect(record, record->peerClosed ? ERR_CONNECTION_FAILED : ERR_TOOLKIT_BASE + status);
}

int32_t mapLowerError(int32_t error) {
    switch (error) {
        case WSA_E_NETUNREACH: return ERR_NETWORK_UNREACHABLE;
        case WSA_E_TIMEDOUT: return ERR_CONNECT_TIMED_OUT;
        case WSA_E_CONNREFUSED: return ERR_CONNECTION_FAILED;
        default: return error;
    }
}

// Always -1, as socket users expect, whatever the failing lower call returned.
int32_t lowerFailure(SecureSocket *record) {
    return failConnect(record, mapLowerError(readLastError()));
}

// Resolves a name through the socket's lower interface into peer.address.
// An entry without any address counts as no entry: there is nothing to connect to.
bool resolvePeer(SecureSocket *record, const char *name, SocketAddressIn *peer) {
    if (record->lower.hostByName == nullptr) return false;
    HostEntry *entry = record->lower.hostByName(name);
    if (entry == nullptr || entry->addressList == nullptr || entry->addressList[0] == nullptr)
        return false;
    platform.moveMemory(&peer->address, entry->addressList[0], sizeof peer->address);
    return true;
}

void addToSet(SocketHandle handle, SocketSet *set) {
    if (platform.socketIsSet(handle, set) || set->count >= SOCKET_SET_CAPACITY) return;
    set->handles[set->count++] = handle;
}

void pumpMessages() {
    PlatformMessage message;
    while (platform.peekMessage(&message)) {
        platform.translateMessage(&message);
        platform.dispatchMessage(&message);
    }
}

// Polls until select reports anything at all, errors included: which set was
// signalled is not examined, and a failed attempt shows in the handshake.  A
// window message that closed the socket ends the wait before select sees the
// closed handle.
void waitForConnection(SecureSocket *record) {
    SocketHandle handle = record->handle;
    SocketSet writeSet;
    SocketSet exceptSet;
    writeSet.count = 0;
    exceptSet.count = 0;
    TimeValue timeout = {0, WAIT_POLL_MICROSECONDS};
    for (;;) {
        addToSet(handle, &writeSet);
        addToSet(handle, &exceptSet);
        pumpMessages();
        if (closedDuringCall(record)) return;
        if (platform.select(0, nullptr, &writeSet, &exceptSet, &timeout) != 0) return;
    }
}

// 0 once the lower connection is made (or its wait has ended); -1 reported,
// or -1 alone after a close during the wait.
int32_t connectLower(SecureSocket *record, const SocketAddressIn *peer) {
    if (record->lower.connect(record->handle, peer, (int32_t)sizeof *peer) != 0) {
        if (readLastError() != WSA_E_WOULDBLOCK) return lowerFailure(record);
        waitForConnection(record);
        if (closedDuringCall(record)) return -1;
    }
    SocketHandle after = record->lower.afterConnect(record->handle);
    if (after != record->handle) {
        registryRekey(state.registry, record->handle, after);
        record->handle = after;
    }
    uint32_t nonBlocking = 1;
    if (platform.ioctlSocket(record->handle, IOCTL_NONBLOCKING, &nonBlocking) != 0)
        return lowerFailure(record);
    return 0;
}

int32_t prepareSession(SecureSocket *record, const SocketAddressIn *peer) {
    const ToolkitFunctionTable *toolkit = state.toolkitTable;
    // Set again before every connection: the host may have changed it.
    if (toolkit->setProtocolVersion != nullptr)
        toolkit->setProtocolVersion(state.toolkitContext, state.protocolVersion, 0);
    int32_t status = toolkit->sessionAttach(record->session, state.toolkitContext);
    if (status != TK_OK && status != TK_ATTACH_ACCEPTED) return toolkitFailure(record, status);
    if (toolkit->setPeerAddress != nullptr) {
        status = toolkit->setPeerAddress(record->session, platform.ntohl(peer->address),
                                         platform.ntohs(peer->port));
        if (status != TK_OK) return toolkitFailure(record, status);
    }
    return 0;
}

// Every mode but the direct one names the destination's own host and port.
int32_t runHandshake(SecureSocket *record, ConnectMode mode, const SocketAddressIn *destination) {
    const ToolkitFunctionTable *toolkit = state.toolkitTable;
    if (mode == MODE_DIRECT) return toolkit->handshake(record->session, netRead, netWrite, record);
    const char *host = pseudoAddressName((const uint8_t *)&destination->address);
    char dotted[DOTTED_ADDRESS_SIZE] = {};
    if (host == nullptr) {
        uint32_t address = platform.ntohl(destination->address);
        formatTextN(dotted, DOTTED_ADDRESS_SIZE, "%lu.%lu.%lu.%lu", address >> 24,
                    (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
        host = dotted;
    }
    return toolkit->handshakeToDestination(record->session, netRead, netWrite, record, host,
                                           platform.ntohs(destination->port));
}

// The whole connect, on a record the caller holds with enterCall.
int32_t connectRecord(SecureSocket *record, const SocketAddressIn *address) {
    if (address == nullptr) return failConnect(record, BAD_ADDRESS_ERROR);

    // The peer is built here, never taken over from the caller.
    ConnectMode mode = chooseMode();
    SocketAddressIn peer = {};
    peer.family = ADDRESS_FAMILY_INET;
    peer.port = mode == MODE_DIRECT ? address->port : platform.htons(state.gatewayPort);
    peer.address = address->address;
    const char *name = mode == MODE_RELAY ? state.gatewayName
                                          : pseudoAddressName((const uint8_t *)&address->address);
    if (name != nullptr && !resolvePeer(record, name, &peer))
        return failConnect(record, ERR_GATEWAY_LOOKUP);

    if (prepareSession(record, &peer) != 0) return -1;
    if (connectLower(record, &peer) != 0) return -1;
    int32_t status = runHandshake(record, mode, address);
    // Handshake mode ends here whatever the result, and the wait count restarts.
    record->handshakeFinished = 1;
    record->waitCount = 0;
    if (status != TK_OK) return toolkitFailure(record, status);
    record->established = 1;
    return 0;
}

}  // namespace

int32_t BV_CALL secureConnect(SocketHandle handle, const SocketAddressIn *address, int32_t) {
    SecureSocket *record = findSecureSocket(handle);
    if (record == nullptr) {
        ReportError(SOCKET_NONE, WSA_E_NOTSOCK, REPORT_LAST_ERROR);
        return -1;
    }
    // The host may close the socket from the messages pumped during the
    // wait, the idle routine or the credential dialog: then -1 and 10004.
    // A connect from there on a socket with a call in progress is refused.
    if (!enterOnlyCall(record)) return -1;
    return finishCall(record, connectRecord(record, address));
}
