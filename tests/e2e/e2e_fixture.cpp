#include "e2e_fixture.h"

#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <fstream>

#include "brenvale_host.h"

namespace {

// Static, because the library is handed this object's address and goes on using it after makeWorld
// has returned.
SocketInterface recordingLower;

// Calls world(), so no lookup may arrive here while makeWorld is still running: the static in
// world() would then be initialised recursively. A null name is recorded as an empty string but
// passed on as null.
HostEntry *BV_CALL recordingHostByName(const char *name) {
    world().lowerLookups.push_back(name != nullptr ? name : "");
    return hostLowerInterface()->hostByName(name);
}

// The destination's name as the host gives it: the gateway must resolve it,
// never the host.  "localhost" itself and this machine's own name are
// resolved locally by the library, but names are recorded case-sensitively,
// so "LOCALHOST" gets a pseudo address, while the gateway's resolver finds it
// in /etc/hosts on any machine (host-file names match in any case).
std::string systemLoopbackName() { return "LOCALHOST"; }

E2eWorld *makeWorld() {
    E2eWorld *made = new E2eWorld;
    E2eWorld &w = *made;
    w.directory.removeAtExit();
    TestCertificate server = w.authority.issue("server.test", {"DNS:server.test"});
    TestCertificate other = w.authority.issue("other.test", {"DNS:other.test"});
    TestCertificate foreign = w.stranger.issue("server.test", {"DNS:server.test"});
    TestCertificate relay = w.authority.issue("relay.test", {"DNS:relay.test", "DNS:server.test"});
    TestCertificate wildcard = w.authority.issue("*.x.test", {"DNS:*.x.test"});
    w.caFile = w.directory.write("ca.pem", w.authority.root.certificatePem());
    w.serverCert = w.directory.write("server.pem", server.certificatePem());
    w.serverKey = w.directory.write("server.key", server.keyPem());
    w.otherCert = w.directory.write("other.pem", other.certificatePem());
    w.otherKey = w.directory.write("other.key", other.keyPem());
    w.strangerCert = w.directory.write("stranger.pem", foreign.certificatePem());
    w.strangerKey = w.directory.write("stranger.key", foreign.keyPem());
    w.relayPem = w.directory.write("relay.pem", relay.certificatePem() + relay.keyPem());
    w.wildcardCert = w.directory.write("wildcard.pem", wildcard.certificatePem());
    w.wildcardKey = w.directory.write("wildcard.key", wildcard.keyPem());
    w.destinationName = systemLoopbackName();

    recordingLower = *hostLowerInterface();
    recordingLower.hostByName = recordingHostByName;
    SSLSetLowerInterface(&recordingLower);
    int32_t cell = 0;
    if (SSLEnsureStarted(&cell, 0, 5000, hostIdle) != 0) abort();
    if (SSLSetCAs((uintptr_t)w.caFile.c_str(), 0) != 0) abort();
    SSLGetInterface(&w.tls);
    for (const char *name :
         {"server.test", "other.test", "relay.test", "silent.test", "a.x.test", "a.b.x.test"})
        hostResolveAdd(name, "127.0.0.1");
    return made;
}

}  // namespace

// The first caller runs makeWorld; later callers get the same object, which is never deleted.
E2eWorld &world() {
    static E2eWorld *made = makeWorld();
    return *made;
}

// Takes no socket, so a test calls it before openTls; "!" with port 0 goes straight to the
// destination.
void setGateway(const char *name, uint16_t port) { SSLSetGateway(name, port, 0); }

// The expected certificate name is not set here but by SSLSetCommonName beforehand. A failed
// socket or lookup gives -1, and the caller closes the handle even after a failed connect.
int32_t openTls(const char *name, uint16_t port, SocketHandle *handle) {
    SocketInterface &tls = world().tls;
    *handle = tls.socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    HostEntry *entry = tls.hostByName(name);  // a pseudo address for most names
    if (*handle == SOCKET_NONE || entry == nullptr) return -1;
    SocketAddressIn to{};
    to.family = ADDRESS_FAMILY_INET;
    to.port = htons(port);
    // Copied unchanged, already in network order, so that connect gets back the very address the
    // lookup gave, pseudo or real.
    memcpy(&to.address, entry->addressList[0], 4);
    if (tls.connect(*handle, &to, sizeof to) == 0) return 0;
    return SSLGetLastError();
}

static bool timedOut(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start > std::chrono::seconds(20 * timeScale());
}

// Sends in pieces of at most 1 MiB: 2.5 MiB goes as 1, 1 and 0.5 when each piece is taken whole.
// Empty data succeeds without a call to send.
bool sendAll(SocketHandle handle, const std::string &data) {
    auto start = std::chrono::steady_clock::now();
    size_t sent = 0;
    while (sent < data.size() && !timedOut(start)) {
        size_t chunk = std::min<size_t>(data.size() - sent, 1 << 20);
        int32_t put = world().tls.send(handle, data.data() + sent, (int32_t)chunk, 0);
        // Only the bytes taken are counted, so after a partial send the next piece starts at the
        // first byte left over.
        if (put > 0) sent += (size_t)put;
        else if (put < 0 && SSLGetLastError() == WSA_E_WOULDBLOCK) hostIdle(10);
        else return false;
    }
    // Also reached on a timeout, where the counts differ and the result is false.
    return sent == data.size();
}

// Receives while more() says so, never taking more than limit bytes in all:
// what lies beyond stays in the socket for the next receive.
static std::string receiveWhile(SocketHandle handle, bool *ended, size_t limit,
                                const std::function<bool(const std::string &)> &more) {
    auto start = std::chrono::steady_clock::now();
    std::string data;
    std::vector<char> buffer(1 << 16);
    if (ended != nullptr) *ended = false;
    while (more(data) && !timedOut(start)) {
        // With a limit of 1000 and 27 bytes held, room is 973. The subtraction cannot wrap,
        // because each receive asks for no more than what is left.
        size_t room = limit - data.size() < buffer.size() ? limit - data.size() : buffer.size();
        int32_t got = world().tls.recv(handle, buffer.data(), (int32_t)room, 0);
        if (got > 0) {
            data.append(buffer.data(), (size_t)got);
        } else if (got == 0) {
            // Zero is the orderly end of the stream; an error or a timeout leaves *ended false,
            // and the bytes so far are returned in each case.
            if (ended != nullptr) *ended = true;
            break;
        } else if (SSLGetLastError() == WSA_E_WOULDBLOCK) {
            hostIdle(10);
        } else {
            break;
        }
    }
    return data;
}

// The same number is limit and stop condition, so the result is never longer than want, and a want
// of 0 returns without receiving.
std::string receive(SocketHandle handle, size_t want, bool *ended) {
    return receiveWhile(handle, ended, want, [want](const std::string &d) { return d.size() < want; });
}

// Searches all the text so far each time, so a marker split over two receives is found. Bytes
// behind the marker may be in the result too.
std::string receiveUntil(SocketHandle handle, const std::string &marker, bool *ended) {
    return receiveWhile(handle, ended, SIZE_MAX,
                        [&marker](const std::string &d) { return d.find(marker) == std::string::npos; });
}

// The result is the 32 raw bytes, not hexadecimal text, so it suits comparison rather than
// printing.
std::string digestOf(const std::string &data) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string((const char *)digest, length);
}

// Each byte is the top eight bits of a 32-bit state that wraps; the low bits of such a generator
// repeat after short periods. Seed 0 gives the state 1013904223 and the first byte 60.
std::string pattern(size_t size, uint32_t seed) {
    std::string data(size, 0);
    for (size_t i = 0; i < size; i++) {
        seed = seed * 1664525u + 1013904223u;
        data[i] = (char)(seed >> 24);
    }
    return data;
}

std::unique_ptr<ChildProcess> startTlsServer(uint16_t port, const std::string &cert,
                                             const std::string &key,
                                             const std::vector<std::string> &extra) {
    std::vector<std::string> arguments = {findProgram("openssl"), "s_server", "-accept",
                                          "127.0.0.1:" + std::to_string(port),
                                          "-cert", cert, "-key", key};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::string log = world().directory.path + "/s_server-" + std::to_string(port) + ".log";
    auto server = std::make_unique<ChildProcess>(arguments, log);
    // Returning here destroys the ChildProcess, which stops the program.
    if (!waitForPort(port)) return nullptr;
    return server;
}

// Reads the file anew on each call, so it shows what the proxy has written up to now.
std::string RelayGateway::proxyLog() const {
    std::ifstream file(logFile);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The library speaks TLS to stunnel on gatewayPort, which passes the plain bytes to tinyproxy on
// proxyPort. The gateway port also tags the file names, which keeps several relays apart.
std::unique_ptr<RelayGateway> startRelay(const std::string &user, const std::string &password) {
    E2eWorld &w = world();
    auto relay = std::make_unique<RelayGateway>();
    relay->gatewayPort = freePort();
    relay->proxyPort = freePort();
    std::string tag = std::to_string(relay->gatewayPort);
    // In the foreground tinyproxy logs to its output, which the child's log keeps.
    relay->logFile = w.directory.path + "/tinyproxy-" + tag + ".out";
    std::string proxyConfig = "Port " + std::to_string(relay->proxyPort) +
                              "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n"
                              "Allow 127.0.0.1\nDisableViaHeader Yes\n";
    // Only root can switch to another user, so these lines are left out otherwise.
    if (getuid() == 0) proxyConfig += "User nobody\nGroup nogroup\n";
    if (!user.empty()) proxyConfig += "BasicAuth " + user + " " + password + "\n";
    std::string proxyFile = w.directory.write("tinyproxy-" + tag + ".conf", proxyConfig);
    chmod(w.directory.path.c_str(), 0755);  // tinyproxy, run as nobody, reads its configuration
    chmod(proxyFile.c_str(), 0644);
    relay->proxy = std::make_unique<ChildProcess>(
        std::vector<std::string>{findProgram("tinyproxy"), "-d", "-c", proxyFile},
        relay->logFile);
    // In the foreground stunnel stays the child that was started, so its ChildProcess can stop it;
    // the empty pid means no pid file.
    std::string terminatorConfig = "foreground = yes\npid =\noutput = " + w.directory.path +
                                   "/stunnel-" + tag + ".log\n[relay]\naccept = 127.0.0.1:" + tag +
                                   "\nconnect = 127.0.0.1:" + std::to_string(relay->proxyPort) +
                                   "\ncert = " + w.relayPem + "\n";
    std::string terminatorFile = w.directory.write("stunnel-" + tag + ".conf", terminatorConfig);
    std::string stunnel = findProgram("stunnel4");
    // The program is installed under either name, depending on the system.
    if (stunnel.empty()) stunnel = findProgram("stunnel");
    relay->terminator = std::make_unique<ChildProcess>(
        std::vector<std::string>{stunnel, terminatorFile}, w.directory.path + "/stunnel-" + tag + ".out");
    if (!waitForPort(relay->proxyPort) || !waitForPort(relay->gatewayPort)) return nullptr;
    return relay;
}
