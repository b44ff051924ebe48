// Routes against scripted proxies on loopback: what the route sends to a
// SOCKS5 or HTTP proxy, how it reads each answer, and the failure each
// refusal becomes; and the name tokens the routes give out.
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "lower_interface_fixture.h"
#include "name_tokens.h"
#include "route.h"

namespace {

// One exchange of a scripted proxy: it reads `expect` bytes (an HTTP
// proxy: up to the blank line when expect is empty), keeps them, and
// answers `reply`.  After the last one it sends `after` and closes.
struct Exchange {
    std::string expect;
    std::string reply;
};

// Every proxy of a test listens on one port, so the routes to it are few
// (a process has ROUTE_LIMIT at most) and each case meets a fresh dialogue.
struct ScriptedProxy {
    Listener &listener;
    std::vector<std::string> heard;
    explicit ScriptedProxy(Listener &shared) : listener(shared) {}
    std::thread thread;

    void run(std::vector<Exchange> script, std::string after = "") {
        thread = std::thread([this, script, after] {
            PeerHandle peer = listener.accept();
            for (const Exchange &step : script) {
                std::string got = step.expect.empty() ? readHeader(peer) : readCount(peer, step.expect.size());
                heard.push_back(got);
                if (got.empty()) break;
                peerSend(peer, step.reply.data(), step.reply.size());
            }
            if (!after.empty()) peerSend(peer, after.data(), after.size());
            peerClose(peer);
        });
    }
    static std::string readCount(PeerHandle peer, size_t count) {
        std::string got(count, '\0');
        size_t have = 0;
        while (have < count) {
            int n = peerRecv(peer, &got[have], count - have);
            if (n <= 0) return "";
            have += (size_t)n;
        }
        return got;
    }
    static std::string readHeader(PeerHandle peer) {
        std::string got;
        char c;
        while (got.size() < 8192 && got.find("\r\n\r\n") == std::string::npos) {
            if (peerRecv(peer, &c, 1) != 1) return "";
            got += c;
        }
        return got;
    }
    void finish() {
        if (thread.joinable()) thread.join();
    }
    ~ScriptedProxy() { finish(); }
};

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text += (char)v;
    return text;
}

const SocketInterface *routeTo(RouteKind kind, uint16_t port, const char *user = "",
                               const char *password = "") {
    RouteSettings settings{kind, "127.0.0.1", port, user, password, nullptr, 5000};
    return hostRouteInterface(&settings, hostLowerInterface());
}

// What one connect through the route did: its result, the last error, and
// the first bytes the socket then reads (the proxy's `after`).
struct Outcome {
    int32_t result;
    int32_t error;
    std::string firstRead;
};

Outcome connectThrough(const SocketInterface *route, const char *name, uint16_t port) {
    Outcome outcome{};
    HostEntry *entry = route->hostByName(name);
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return outcome;
    SocketAddressIn to = loopback(port);
    memcpy(&to.address, entry->addressList[0], 4);
    SocketHandle handle = route->socket(ADDRESS_FAMILY_INET, SOCKET_TYPE_STREAM, 0);
    outcome.result = route->connect(handle, &to, sizeof to);
    outcome.error = outcome.result == 0 ? 0 : lowerLastError();
    if (outcome.result == 0) {
        char buffer[64];
        int n = route->recv(handle, buffer, sizeof buffer, 0);
        if (n > 0) outcome.firstRead.assign(buffer, (size_t)n);
    }
    route->close(handle);
    return outcome;
}

const std::string SOCKS_NONE = bytes({5, 1, 0});
const std::string SOCKS_BOTH = bytes({5, 2, 0, 2});
// CONNECT for dest.example:443 by name.
const std::string SOCKS_CONNECT_NAME = bytes({5, 1, 0, 3, 12}) + "dest.example" + bytes({1, 0xBB});
std::string socksReply(int code) { return bytes({5, code, 0, 1, 10, 0, 0, 1, 0x1F, 0x90}); }

TEST(SocksRoute, DialoguesAndTheirFailures) {
    const struct {
        const char *name;
        const char *user;
        std::vector<Exchange> script;
        int32_t error;  // 0: connected, and the proxy's next bytes are the destination's
    } cases[] = {
        {"no authentication, an IPv4 bound address",
         "", {{SOCKS_NONE, bytes({5, 0})}, {SOCKS_CONNECT_NAME, socksReply(0)}}, 0},
        {"a bound name is read to its end",
         "", {{SOCKS_NONE, bytes({5, 0})},
              {SOCKS_CONNECT_NAME, bytes({5, 0, 0, 3, 4}) + "bind" + bytes({0, 80})}}, 0},
        {"user and password",
         "tester", {{SOCKS_BOTH, bytes({5, 2})},
                    {bytes({1, 6}) + "tester" + bytes({5}) + "right", bytes({1, 0})},
                    {SOCKS_CONNECT_NAME, socksReply(0)}}, 0},
        {"the password refused",
         "tester", {{SOCKS_BOTH, bytes({5, 2})},
                    {bytes({1, 6}) + "tester" + bytes({5}) + "right", bytes({1, 1})}},
         ROUTE_PROXY_CREDENTIALS_REFUSED},
        {"credentials wanted, none held",
         "", {{SOCKS_NONE, bytes({5, 0xFF})}}, ROUTE_PROXY_NO_CREDENTIALS},
        {"general failure", "", {{SOCKS_NONE, bytes({5, 0})}, {SOCKS_CONNECT_NAME, socksReply(1)}},
         ROUTE_PROXY_REFUSED},
        {"not allowed by the rules", "",
         {{SOCKS_NONE, bytes({5, 0})}, {SOCKS_CONNECT_NAME, socksReply(2)}}, ROUTE_PROXY_REFUSED},
        {"host unreachable", "",
         {{SOCKS_NONE, bytes({5, 0})}, {SOCKS_CONNECT_NAME, socksReply(4)}},
         ROUTE_DESTINATION_UNREACHABLE},
        {"connection refused by the destination", "",
         {{SOCKS_NONE, bytes({5, 0})}, {SOCKS_CONNECT_NAME, socksReply(5)}},
         ROUTE_DESTINATION_REFUSED},
        {"not SOCKS5", "", {{SOCKS_NONE, bytes({4, 0})}}, ROUTE_PROXY_BAD_ANSWER},
        {"closed in the middle of the reply", "",
         {{SOCKS_NONE, bytes({5, 0})}, {SOCKS_CONNECT_NAME, bytes({5, 0, 0})}},
         ROUTE_PROXY_BAD_ANSWER},
    };
    Listener shared;
    for (const auto &c : cases) {
        ScriptedProxy proxy(shared);
        const SocketInterface *route =
            routeTo(ROUTE_SOCKS5_NAMED, proxy.listener.port, c.user, "right");
        ASSERT_NE(route, nullptr) << c.name;
        proxy.run(c.script, "destination");
        Outcome outcome = connectThrough(route, "dest.example", 443);
        proxy.finish();
        EXPECT_EQ(outcome.error, c.error) << c.name << ": " << hostRouteFailureReason();
        if (c.error == 0) {
            EXPECT_EQ(outcome.firstRead, "destination") << c.name;
        }
        EXPECT_EQ(proxy.heard.size(), c.script.size()) << c.name;
        for (size_t k = 0; k < proxy.heard.size() && k < c.script.size(); ++k)
            EXPECT_EQ(proxy.heard[k], c.script[k].expect) << c.name << ", exchange " << k;
    }
}

TEST(SocksRoute, Socks5SendsTheAddressResolvedHere) {
    Listener shared;
    ScriptedProxy proxy(shared);
    const SocketInterface *route = routeTo(ROUTE_SOCKS5, proxy.listener.port);
    ASSERT_NE(route, nullptr);
    const std::string request = bytes({5, 1, 0, 1, 127, 0, 0, 1, 1, 0xBB});
    proxy.run({{SOCKS_NONE, bytes({5, 0})}, {request, socksReply(0)}}, "x");
    Outcome outcome = connectThrough(route, "127.0.0.1", 443);
    proxy.finish();
    EXPECT_EQ(outcome.error, 0) << hostRouteFailureReason();
    ASSERT_EQ(proxy.heard.size(), 2u);
    EXPECT_EQ(proxy.heard[1], request);
}

const char OK[] = "HTTP/1.1 200 Connection established\r\n\r\n";
const char WANTS_BASIC[] =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
    "Content-Length: 0\r\n\r\n";
// tester:right
const char BASIC_LINE[] = "Proxy-Authorization: Basic dGVzdGVyOnJpZ2h0\r\n";

TEST(HttpRoute, DialoguesAndTheirFailures) {
    const struct {
        const char *name;
        const char *user;
        std::vector<std::string> replies;  // one per request
        std::string after;     // sent behind the replies
        int32_t error;
        bool credentialsSent;  // the first request carried Basic credentials
    } cases[] = {
        {"the tunnel opens", "", {OK}, "", 0, false},
        {"Basic goes with the first request", "tester", {OK}, "", 0, true},
        {"403", "", {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}, "", ROUTE_PROXY_REFUSED,
         false},
        {"credentials wanted, none held", "", {WANTS_BASIC}, "", ROUTE_PROXY_NO_CREDENTIALS, false},
        {"credentials refused", "tester", {WANTS_BASIC}, "", ROUTE_PROXY_CREDENTIALS_REFUSED, true},
        {"not HTTP", "", {"SSH-2.0-x\r\n\r\n"}, "", ROUTE_PROXY_BAD_ANSWER, false},
        {"bytes behind the answer", "", {std::string(OK) + "early"}, "", ROUTE_PROXY_BAD_ANSWER,
         false},
    };
    Listener shared;
    for (const auto &c : cases) {
        ScriptedProxy proxy(shared);
        const SocketInterface *route = routeTo(ROUTE_HTTP, proxy.listener.port, c.user, "right");
        ASSERT_NE(route, nullptr) << c.name;
        std::vector<Exchange> script;
        for (const std::string &reply : c.replies) script.push_back({"", reply});
        proxy.run(script, c.after);
        Outcome outcome = connectThrough(route, "dest.example", 8443);
        proxy.finish();
        EXPECT_EQ(outcome.error, c.error) << c.name << ": " << hostRouteFailureReason();
        ASSERT_FALSE(proxy.heard.empty()) << c.name;
        EXPECT_EQ(proxy.heard[0].rfind("CONNECT dest.example:8443 HTTP/1.1\r\n"
                                       "Host: dest.example:8443\r\n", 0), 0u)
            << c.name << ": " << proxy.heard[0];
        EXPECT_EQ(proxy.heard[0].find(BASIC_LINE) != std::string::npos, c.credentialsSent)
            << c.name << ": " << proxy.heard[0];
    }
}

// Credentials the proxy refused are never sent to it again: the next
// connection goes without them and fails for want of credentials.
TEST(HttpRoute, ARefusalIsNotReplayed) {
    Listener shared;
    const SocketInterface *route = routeTo(ROUTE_HTTP, shared.port, "again", "right");
    ASSERT_NE(route, nullptr);
    std::vector<std::string> heard;
    for (int32_t expected : {(int32_t)ROUTE_PROXY_CREDENTIALS_REFUSED,
                             (int32_t)ROUTE_PROXY_NO_CREDENTIALS}) {
        std::thread peer([&] {
            PeerHandle accepted = shared.accept();
            heard.push_back(ScriptedProxy::readHeader(accepted));
            peerSend(accepted, WANTS_BASIC, strlen(WANTS_BASIC));
            peerClose(accepted);
        });
        Outcome outcome = connectThrough(route, "dest.example", 443);
        peer.join();
        EXPECT_EQ(outcome.error, expected) << hostRouteFailureReason();
    }
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_NE(heard[0].find("Proxy-Authorization: Basic"), std::string::npos);
    EXPECT_EQ(heard[1].find("Proxy-Authorization"), std::string::npos) << heard[1];
}

// Connects through one route from several threads at once, their dialogues
// overlapping (the proxy answers none before it has heard them all): each
// carries the route's credentials and opens its tunnel.  A build with the
// thread checker sees the route's credential state shared by them.
TEST(HttpRoute, ConnectsFromSeveralThreadsAtOnceShareTheRoute) {
    constexpr int COUNT = 4;
    Listener shared(COUNT);
    const SocketInterface *route = routeTo(ROUTE_HTTP, shared.port, "tester", "right");
    ASSERT_NE(route, nullptr);
    std::vector<std::string> heard;
    std::thread proxy([&] {
        std::vector<PeerHandle> accepted;
        for (int k = 0; k < COUNT; ++k) {
            accepted.push_back(shared.accept());
            heard.push_back(ScriptedProxy::readHeader(accepted.back()));
        }
        for (PeerHandle peer : accepted) {
            peerSend(peer, OK, strlen(OK));
            peerClose(peer);
        }
    });
    std::vector<Outcome> outcomes(COUNT);
    std::vector<std::thread> clients;
    for (int k = 0; k < COUNT; ++k)
        clients.emplace_back([&, k] { outcomes[k] = connectThrough(route, "dest.example", 443); });
    for (std::thread &client : clients) client.join();
    proxy.join();
    for (const Outcome &outcome : outcomes) EXPECT_EQ(outcome.error, 0);
    ASSERT_EQ(heard.size(), (size_t)COUNT);
    for (const std::string &request : heard)
        EXPECT_NE(request.find(BASIC_LINE), std::string::npos) << request;
}

// A proxy that closes the connection with its Digest challenge gets the
// answer with the first request of the next connection.
TEST(HttpRoute, ACloseWithTheChallengeAsksForANewConnection) {
    Listener shared;
    const SocketInterface *route = routeTo(ROUTE_HTTP, shared.port, "digest", "right");
    ASSERT_NE(route, nullptr);
    const char closing[] =
        "HTTP/1.1 407 Proxy Authentication Required\r\nConnection: close\r\n"
        "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n1\", qop=\"auth\", algorithm=MD5\r\n"
        "Content-Length: 0\r\n\r\n";
    std::vector<std::string> heard;
    for (const char *reply : {closing, OK}) {
        std::thread peer([&] {
            PeerHandle accepted = shared.accept();
            heard.push_back(ScriptedProxy::readHeader(accepted));
            peerSend(accepted, reply, strlen(reply));
            peerClose(accepted);
        });
        Outcome outcome = connectThrough(route, "dest.example", 443);
        peer.join();
        EXPECT_EQ(outcome.error, reply == closing ? (int32_t)ROUTE_PROXY_CREDENTIALS_NEXT : 0)
            << hostRouteFailureReason();
    }
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_NE(heard[1].find("Proxy-Authorization: Digest username=\"digest\""), std::string::npos)
        << heard[1];
}

TEST(HttpRoute, AProxyThatCannotBeReachedIsTheConnectsOwnFailure) {
    const SocketInterface *route = routeTo(ROUTE_HTTP, closedPort());
    ASSERT_NE(route, nullptr);
    Outcome outcome = connectThrough(route, "dest.example", 443);
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.error, WSA_E_CONNREFUSED);
    EXPECT_NE(std::string(hostRouteFailureReason()).find("could not be reached"), std::string::npos);
}

// A proxy that accepts and never answers is given up on within the route's
// bound, on a blocking socket as on the forwarder's.
TEST(HttpRoute, ASilentProxyIsGivenUpOnInTime) {
    Listener silent;
    RouteSettings settings{ROUTE_HTTP, "127.0.0.1", silent.port, "", "", nullptr, 300};
    const SocketInterface *route = hostRouteInterface(&settings, hostLowerInterface());
    ASSERT_NE(route, nullptr);
    PeerHandle held = PEER_NONE;
    std::thread peer([&] { held = silent.accept(); });
    auto started = std::chrono::steady_clock::now();
    Outcome outcome = connectThrough(route, "dest.example", 443);
    peer.join();
    EXPECT_EQ(outcome.error, WSA_E_TIMEDOUT) << hostRouteFailureReason();
    EXPECT_GE(elapsedMs(started), 250);
    EXPECT_LT(elapsedMs(started), 10000);
    EXPECT_NE(std::string(hostRouteFailureReason()).find("did not answer in time"), std::string::npos);
    peerClose(held);
}

TEST(NameTokens, SameNameRangeAndUnknownTokens) {
    uint32_t first = 0, again = 0, other = 0;
    ASSERT_TRUE(nameTokenFor("Tokens.Example", &first));
    ASSERT_TRUE(nameTokenFor("tokens.example", &again));
    ASSERT_TRUE(nameTokenFor("other.example", &other));
    EXPECT_EQ(first, again) << "letter case aside, the same name";
    EXPECT_NE(first, other);
    const uint8_t *top = (const uint8_t *)&first;
    EXPECT_EQ(top[0] & 0xF0, 0xF0) << "240.0.0.0/4";
    EXPECT_TRUE(isNameToken(first));
    char name[64];
    ASSERT_TRUE(nameOfToken(first, name, sizeof name));
    EXPECT_STREQ(name, "Tokens.Example") << "the name as first given";
    EXPECT_FALSE(nameOfToken(first, name, 5)) << "too small a buffer";

    const uint8_t unknownBytes[4] = {0xF0, 0x0F, 0xFF, 0xFF};
    const uint8_t baseBytes[4] = {0xF0, 0, 0, 0};
    const uint8_t plainBytes[4] = {127, 0, 0, 1};
    uint32_t unknown, base, plain;
    memcpy(&unknown, unknownBytes, 4);
    memcpy(&base, baseBytes, 4);
    memcpy(&plain, plainBytes, 4);
    EXPECT_FALSE(nameOfToken(unknown, name, sizeof name)) << "never given out";
    EXPECT_FALSE(nameOfToken(base, name, sizeof name)) << "240.0.0.0 itself";
    EXPECT_FALSE(isNameToken(plain));
    EXPECT_FALSE(nameTokenFor("", &other));
    EXPECT_FALSE(nameTokenFor(std::string(256, 'a').c_str(), &other));
}

}  // namespace
