// brenvale as a host uses it: the plain-sockets lower interface, the OpenSSL
// toolkit behind the library, and the upper interface from SSLGetInterface.
// Straight to the server ("!"), TLS with the "COM" suites, the server's
// authority and name checked.
#include <arpa/inet.h>

#include <cstring>

#include "bench_client.h"
#include "bench_protocol.h"
#include "brenvale.h"
#include "brenvale_host.h"
#include "varnex_b.h"

namespace {

SocketInterface secure;
uint16_t serverPort = 0;
uint16_t ticketPort = 0;
std::string failure;
// What the toolkit said of the last handshake; connections are opened one
// at a time, so it is that of the connection just opened.
bool lastResumed = false;

void noteFailure(const char *what) {
    failure = std::string(what) + ": code " + std::to_string(SSLGetLastError());
}

bool noteStatus(const char *what, int32_t status) {
    if (status == 0) return true;
    failure = std::string(what) + ": status " + std::to_string(status);
    return false;
}

bool storedGateway(int32_t status) { return noteStatus("SSLSetGateway", status == 3 ? 0 : status); }

bool prepare(const BenchTarget &target) {
    serverPort = target.port;
    ticketPort = target.ticketPort;
    SSLSetLowerInterface(hostLowerInterface());
    const int32_t noError = 0;
    return noteStatus("SSLEnsureStarted", SSLEnsureStarted(&noError, 0, 10000, hostIdle)) &&
           // 3: stored, but "!" is no server name, so the expected name is set next.
           storedGateway(SSLSetGateway("!", 0, 0)) &&
           noteStatus("SSLSetCommonName", SSLSetCommonName(BENCH_SERVER_NAME)) &&
           noteStatus("SSLSetProtocolVersion", SSLSetProtocolVersion(SSLprotocolstonum("tls"))) &&
           noteStatus("SSLSetCipherSuites", SSLSetCipherSuites(SSLcipherstonum("COM"))) &&
           noteStatus("SSLSetCAs", SSLSetCAs(reinterpret_cast<uintptr_t>(target.authorityFile.c_str()), 0)) &&
           SSLGetInterface(&secure) == &secure;
}

SocketHandle handleOf(BenchConnection connection) {
    return static_cast<SocketHandle>(reinterpret_cast<intptr_t>(connection) - 1);
}

BenchConnection connectionOf(SocketHandle handle) {
    return reinterpret_cast<BenchConnection>(static_cast<intptr_t>(handle) + 1);
}

// The toolkit keeps the sessions and offers them: the host does nothing.
BenchConnection openTo(uint16_t port) {
    SocketHandle handle = secure.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    if (handle == SOCKET_NONE) {
        noteFailure("socket");
        return nullptr;
    }
    SocketAddressIn to{};
    to.family = ADDRESS_FAMILY_INET;
    to.port = htons(port);
    to.address = htonl(INADDR_LOOPBACK);
    if (secure.connect(handle, &to, sizeof to) != 0) {
        noteFailure("connect");
        secure.close(handle);
        return nullptr;
    }
    lastResumed = varnexLastHandshakeResumed() == 1;
    return connectionOf(handle);
}

BenchConnection open() { return openTo(serverPort); }
BenchConnection openResuming() { return openTo(ticketPort); }
bool resumed(BenchConnection) { return lastResumed; }

bool sendAll(BenchConnection connection, const void *data, size_t length) {
    const char *bytes = static_cast<const char *>(data);
    while (length > 0) {
        int32_t sent = secure.send(handleOf(connection), bytes, static_cast<int32_t>(length), 0);
        if (sent < 0) {
            noteFailure("send");
            return false;
        }
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// A receive that finds only records without application data (a key update,
// say) reports would-block; the next call waits for more.
size_t receiveSome(BenchConnection connection, void *buffer, size_t capacity) {
    for (;;) {
        int32_t got = secure.recv(handleOf(connection), static_cast<char *>(buffer),
                                  static_cast<int32_t>(capacity), 0);
        if (got > 0) return static_cast<size_t>(got);
        if (got == 0) {
            failure = "receive: end of stream";
            return 0;
        }
        if (SSLGetLastError() != WSA_E_WOULDBLOCK) {
            noteFailure("receive");
            return 0;
        }
    }
}

void closeConnection(BenchConnection connection) { secure.close(handleOf(connection)); }

std::string lastFailure() { return failure; }

}  // namespace

const BenchClient &brenvaleClient() {
    static const BenchClient client = {"brenvale", prepare, open, sendAll, receiveSome,
                                       closeConnection, lastFailure, openResuming, resumed};
    return client;
}
