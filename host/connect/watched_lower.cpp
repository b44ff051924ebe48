/*
 * Wraps the plain lower socket interface so that the traffic beneath the TLS library can be
 * observed. The wrappers pass each call on, then record its outcome: sends and receives in one
 * shared record that lowerTraffic exposes, lookups and connects through the connect step notes.
 * The record follows one socket at a time and is kept without a lock.
 */
#include "watched_lower.h"

#include "brenvale_host.h"
#include "connect_steps.h"
#include "monotonic_clock.h"

namespace {

LowerTraffic traffic;

const SocketInterface &plain() { return *hostLowerInterface(); }

// What a send or receive of the watched socket did; the last error is read
// at once, before anything else can change it.
void note(SocketHandle handle, int32_t result, bool receiving) {
    // Only the socket made last is recorded; traffic on an earlier one is passed on but not
    // counted.
    if (handle != traffic.handle) return;
    if (result > 0) {
        traffic.lastMovedMs = monotonicMilliseconds();
        if (receiving) traffic.bytesReceived += (uint64_t)result;
    } else if (result == 0 && receiving) {
        traffic.endSeen = true;
    } else if (result < 0) {
        int32_t code = SSLGetLastError();  // the lower interface's number
        // A would-block result is no failure, and the first real code is kept so that later errors
        // cannot hide the cause.
        if (code != WSA_E_WOULDBLOCK && traffic.failure == 0) traffic.failure = code;
    }
}

SocketHandle BV_CALL watchedSocket(int32_t family, int32_t type, int32_t protocol) {
    SocketHandle handle = plain().socket(family, type, protocol);
    if (handle != SOCKET_NONE) {
        // A new socket starts a fresh record, so an earlier attempt's failure or end is not taken
        // for its own.
        traffic = LowerTraffic{};
        traffic.handle = handle;
        traffic.lastMovedMs = monotonicMilliseconds();
    }
    return handle;
}

int32_t BV_CALL watchedSend(SocketHandle handle, const char *data, int32_t length, int32_t flags) {
    int32_t result = plain().send(handle, data, length, flags);
    note(handle, result, false);
    return result;
}

int32_t BV_CALL watchedRecv(SocketHandle handle, char *buffer, int32_t length, int32_t flags) {
    int32_t result = plain().recv(handle, buffer, length, flags);
    note(handle, result, true);
    return result;
}

HostEntry *BV_CALL watchedHostByName(const char *name) {
    HostEntry *entry = plain().hostByName(name);
    noteLookup(name, entry, entry == nullptr ? SSLGetLastError() : 0);
    return entry;
}

int32_t BV_CALL watchedConnect(SocketHandle handle, const SocketAddressIn *address, int32_t length) {
    if (address != nullptr) noteConnectStart(address);
    int32_t result = plain().connect(handle, address, length);
    int32_t error = result == 0 ? 0 : SSLGetLastError();
    noteConnectEnd(error);
    // noteConnectEnd runs between the connect and the caller's look at the last error, so the code
    // is put back.
    if (result != 0) SSLSetLastError(error);  // as the plain interface left it
    return result;
}

// Filled at first use: the plain table is another library's constant.
SocketInterface watchedTable() {
    // Starts as a copy, so entries not replaced below still go straight to the plain interface.
    SocketInterface table = plain();
    table.socket = watchedSocket;
    table.connect = watchedConnect;
    table.hostByName = watchedHostByName;
    table.send = watchedSend;
    table.sendAgain = watchedSend;
    table.recv = watchedRecv;
    table.recvAgain = watchedRecv;
    return table;
}

}  // namespace

const SocketInterface *watchedLowerInterface() {
    // Built once, so the returned pointer stays valid and the same for every caller.
    static const SocketInterface table = watchedTable();
    return &table;
}

const LowerTraffic &lowerTraffic() { return traffic; }
