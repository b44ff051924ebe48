// Session resumption against in-process servers whose contexts (and so their
// ticket keys and session caches) last across connections: when a session is
// offered again, when never, when it is forgotten, and the cache's bound.
#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "peer_key_fixture.h"

namespace {

constexpr int TLS12 = TLS1_2_VERSION;
constexpr int TLS13 = TLS1_3_VERSION;
const uint32_t LOOPBACK = 0x7f000001;
const uint32_t OTHER_ADDRESS = 0x7f000002;

// How a server lets sessions be resumed.
struct ServerKind {
    const char *name;
    int version;
    bool tickets;     // TLS 1.2 tickets, or TLS 1.3 tickets at all
    bool sessionIds;  // the server's own session cache
    bool resumes;     // what a second connection does
};

void PrintTo(const ServerKind &c, std::ostream *out) { *out << c.name; }

SSL_CTX *makeServerContext(const TestCertificate &certificate, const ServerKind &kind) {
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context, certificate.certificate);
    SSL_CTX_use_PrivateKey(context, certificate.key);
    SSL_CTX_set_min_proto_version(context, kind.version);
    SSL_CTX_set_max_proto_version(context, kind.version);
    SSL_CTX_set_session_id_context(context, (const unsigned char *)"t", 1);
    if (!kind.tickets && kind.version == TLS13) SSL_CTX_set_num_tickets(context, 0);
    if (!kind.tickets) SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    if (!kind.sessionIds) SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    return context;
}

const ServerKind TLS13_TICKETS{"Tls13Tickets", TLS13, true, true, true};

// The server's side of a connection, after SSL_accept succeeded.
using AfterAccept = std::function<void(SSL *)>;

// Greets, waits for the client's close alert and answers it: a server
// connection freed without its own alert takes its session out of the
// server's cache.
void greet(SSL *ssl) {
    peerWrite(ssl, "hi");
    peerRead(ssl, 1);
    SSL_shutdown(ssl);
}

struct Outcome {
    int32_t status;        // of the handshake
    bool resumed;          // as the toolkit tells it
    bool serverReused;     // as the server saw it
    int32_t readStatus;    // of the Reads after it (0 or the close alert when all went well)
};

class ResumptionTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        serverContext = makeServerContext(server, TLS13_TICKETS);
    }
    void TearDown() override {
        // The peer checks are the whole process's.
        varnexSetClientCertificate(nullptr);
        varnexSetPinnedKeys(nullptr);
        varnexSetRevocationCheck(VARNEX_REVOCATION_BEST_EFFORT);
        staple.clear();
        ToolkitTest::TearDown();
        SSL_CTX_free(serverContext);
    }

    // A context as the fixture makes it, the old one and its sessions gone.
    void freshContext() {
        tk.contextFree(context);
        context = tk.contextCreate();
        ASSERT_NE(context, 0u);
        ASSERT_EQ(tk.setCAs(context, 0, (ToolkitValue)caFile.c_str()), 0);
        tk.setNameCheck(context, compareNames, expected);
    }

    // One connection to the server context: the handshake (through a gateway
    // that opens the tunnel when throughGateway), Reads until the greeting
    // arrived (TLS 1.3 tickets come before it), the close alert.
    Outcome connectOnce(SSL_CTX *to, AfterAccept serve = greet, bool throughGateway = false) {
        Outcome outcome{};
        std::atomic<bool> reused{false};
        {
            PeerOptions options;
            options.sharedContext = to;
            TlsPeer peer(server, [&](SSL *ssl) {
                if (SSL_accept(ssl) != 1) return;
                reused = SSL_session_reused(ssl) == 1;
                if (throughGateway) {
                    peerReadHeader(ssl);
                    peerWrite(ssl, "HTTP/1.1 200 Connection established\r\n\r\n");
                }
                serve(ssl);
            }, options);
            io = ClientIo{};
            attach(peer);
            tk.setPeerAddress(session, peerAddress, peerPort);
            outcome.status = throughGateway
                                 ? tk.handshakeToDestination(session, testNetRead, testNetWrite,
                                                             io.record(), destination, 443)
                                 : handshake();
            outcome.resumed = varnexLastHandshakeResumed() == 1;
            if (outcome.status == 0) {
                io.waitLimit = 500;
                outcome.readStatus = readUntil(2);
                tk.close(session, testNetWrite, io.record());
            }
        }
        outcome.serverReused = reused;
        tk.sessionFree(&session);
        return outcome;
    }

    SSL_CTX *serverContext = nullptr;
    uint32_t peerAddress = LOOPBACK;
    uint32_t peerPort = 443;
    const char *destination = "destination.test";
};

class ServerKindTest : public ResumptionTest, public ::testing::WithParamInterface<ServerKind> {};

TEST_P(ServerKindTest, ASecondConnectionResumesWhenTheServerAllows) {
    const ServerKind &kind = GetParam();
    SSL_CTX *to = makeServerContext(server, kind);
    Outcome first = connectOnce(to);
    ASSERT_EQ(first.status, 0);
    EXPECT_FALSE(first.resumed);
    for (int again = 0; again < 2; again++) {
        Outcome next = connectOnce(to);
        // A server that refuses falls back to a full handshake that works.
        ASSERT_EQ(next.status, 0);
        EXPECT_TRUE(endsDataOrClose(next.readStatus));
        EXPECT_EQ(next.resumed, kind.resumes);
        EXPECT_EQ(next.serverReused, kind.resumes);
    }
    SSL_CTX_free(to);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerKindTest,
    ::testing::Values(TLS13_TICKETS,
                      ServerKind{"Tls12Tickets", TLS12, true, false, true},
                      ServerKind{"Tls12SessionIds", TLS12, false, true, true},
                      ServerKind{"Tls13WithoutTickets", TLS13, false, true, false},
                      ServerKind{"Tls12NeitherTicketsNorIds", TLS12, false, false, false}),
    [](const ::testing::TestParamInfo<ServerKind> &info) { return std::string(info.param.name); });

struct Change {
    const char *name;
    bool throughGateway;
    std::function<void()> apply;
    bool resumes;
};

TEST_F(ResumptionTest, OfferedOnlyToTheSamePeerUnderTheSameSettings) {
    const Change changes[] = {
        {"nothing changed", false, [] {}, true},
        {"another expected name", false, [this] { setExpected("alt.test"); }, false},
        {"another address", false, [this] { peerAddress = OTHER_ADDRESS; }, false},
        {"another port", false, [this] { peerPort = 8443; }, false},
        {"TLS 1.3 alone", false, [this] { tk.setProtocolVersion(context, 0, 0); }, false},
        {"another suite group", false, [this] { tk.setCipherSuites(context, "ALL"); }, false},
        {"the same authorities set again", false,
         [this] { tk.setCAs(context, 0, (ToolkitValue)caFile.c_str()); }, false},
        {"the name check removed", false,
         [this] { tk.setNameCheck(context, nullptr, nullptr); }, false},
        // A resumed handshake checks no pin and offers no certificate again.
        {"a pin set, the server's own", false,
         [] { varnexSetPinnedKeys(pinOf(server.certificate).c_str()); }, false},
        {"a client certificate set", false,
         [this] {
             TestCertificate client = authority->issue("client.test", {});
             std::string file = directory.write("client.pem", client.certificatePem() + client.keyPem());
             VarnexClientCertificate given{file.c_str(), nullptr, nullptr, nullptr};
             varnexSetClientCertificate(&given);
         }, false},
        {"the revocation policy set again", false,
         [] { varnexSetRevocationCheck(VARNEX_REVOCATION_BEST_EFFORT); }, false},
        // Through a gateway the session is with the gateway, whatever it is asked for.
        {"gateway: another address and destination", true,
         [this] {
             peerAddress = OTHER_ADDRESS;
             destination = "elsewhere.test";
         }, true},
        {"gateway: another port", true, [this] { peerPort = 8443; }, false},
        {"gateway: another name", true, [this] { setExpected("alt.test"); }, false},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        freshContext();
        setExpected("server.test");
        peerAddress = LOOPBACK;
        peerPort = 443;
        destination = "destination.test";
        ASSERT_EQ(connectOnce(serverContext, greet, c.throughGateway).status, 0);
        c.apply();
        Outcome next = connectOnce(serverContext, greet, c.throughGateway);
        ASSERT_EQ(next.status, 0);
        EXPECT_EQ(next.resumed, c.resumes);
        EXPECT_EQ(next.serverReused, c.resumes);
    }
}

// A required revocation status needs the server's stapled response, which
// only a full handshake brings: no session is offered, however many are kept.
TEST_F(ResumptionTest, ARequiredRevocationCheckResumesNothing) {
    staple = ocspResponse(*authority, server, authority->root, V_OCSP_CERTSTATUS_GOOD, 3600);
    SSL_CTX_set_tlsext_status_cb(serverContext, stapleResponse);
    ASSERT_EQ(varnexSetRevocationCheck(VARNEX_REVOCATION_REQUIRED), 0);
    for (int connection = 0; connection < 3; connection++) {
        SCOPED_TRACE(connection);
        Outcome outcome = connectOnce(serverContext);
        ASSERT_EQ(outcome.status, 0);
        EXPECT_FALSE(outcome.resumed);
        EXPECT_FALSE(outcome.serverReused);
        EXPECT_STREQ(varnexLastPeerFacts()->revocation, "good (stapled)");
    }
}

// The second the test's clock shows; 0: the system's.
time_t testNow = 0;
time_t testClock() { return testNow; }

time_t secondsOf(const ASN1_TIME *when) {
    struct tm parts {};
    ASN1_TIME_to_tm(when, &parts);
    return timegm(&parts);
}

// Notes whether a client's hello offered a session to resume (a TLS 1.3
// pre-shared key).
int noteOffer(SSL *ssl, int *, void *offered) {
    const unsigned char *extension = nullptr;
    size_t length = 0;
    *(std::atomic<bool> *)offered =
        SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_psk, &extension, &length) == 1;
    return SSL_CLIENT_HELLO_SUCCESS;
}

struct ChainEnd {
    const char *name;
    long serverNotAfter;     // seconds from now
    long authorityNotAfter;  // seconds from now; 0: the suite's authority, ending days later
};

// A resumed handshake checks no certificate: a kept session is never offered
// after any certificate of the chain it was verified with has ended, however
// often it was resumed and its ticket renewed in the meantime.  The test's
// clock moves both the cache and the chain check, so nothing waits.
TEST_F(ResumptionTest, NoSessionIsOfferedAfterItsChainEnds) {
    const ChainEnd ends[] = {
        {"the server's certificate ends", 3600, 0},
        {"the authority's ends before the server's", 3600, 1800},
    };
    const std::string suiteCaFile = caFile;
    for (const ChainEnd &c : ends) {
        SCOPED_TRACE(c.name);
        TestAuthority shortAuthority("brenvale short-lived authority");
        TestAuthority *issuer = authority;
        caFile = suiteCaFile;
        if (c.authorityNotAfter != 0) {
            issuer = &shortAuthority;
            X509_gmtime_adj(X509_getm_notAfter(issuer->root.certificate), c.authorityNotAfter);
            X509_sign(issuer->root.certificate, issuer->root.key, EVP_sha256());
            caFile = directory.write("short-ca.pem", issuer->root.certificatePem());
        }
        freshContext();
        TestCertificate leaf =
            issuer->issue("server.test", {"DNS:server.test"}, -3600, c.serverNotAfter);
        SSL_CTX *to = makeServerContext(leaf, TLS13_TICKETS);
        time_t end = secondsOf(X509_get0_notAfter(c.authorityNotAfter != 0
                                                      ? issuer->root.certificate
                                                      : leaf.certificate));
        std::atomic<bool> offered{false};
        SSL_CTX_set_client_hello_cb(to, noteOffer, &offered);
        X509_VERIFY_PARAM *check = SSL_CTX_get0_param(contextOf(context)->engine);
        sessionCacheUseClock(testClock);
        struct Step {
            const char *when;
            time_t at;
            int32_t status;
            bool offers;
        } steps[] = {
            {"the first connection", time(nullptr), 0, false},
            {"resumed: its ticket is renewed", time(nullptr), 0, true},
            {"a minute before the end", end - 60, 0, true},
            {"a minute after the end", end + 60, VARNEX_CERTIFICATE_UNTRUSTED, false},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.when);
            testNow = step.at;
            X509_VERIFY_PARAM_set_time(check, step.at);
            Outcome outcome = connectOnce(to);
            EXPECT_EQ(outcome.status, step.status);
            EXPECT_EQ(offered.load(), step.offers);
            EXPECT_EQ(outcome.resumed, step.offers);
        }
        sessionCacheUseClock(nullptr);
        SSL_CTX_free(to);
    }
}

// Writes a record the client cannot decrypt, straight onto the socket.
void sendBrokenRecord(SSL *ssl) {
    const char record[] = "\x17\x03\x03\x00\x10" "0123456789abcdef";
    send(SSL_get_fd(ssl), record, sizeof record - 1, MSG_NOSIGNAL);
    peerRead(ssl, 1);
}

struct Failure {
    const char *name;
    // The failing connection; a null serve makes the server stop in the
    // middle of the handshake, after the client's hello.
    AfterAccept serve;
    bool kept;  // whether the third connection still resumes
};

TEST_F(ResumptionTest, ASessionThatFailedIsForgotten) {
    const Failure failures[] = {
        {"the handshake after the offer fails", nullptr, false},
        {"a TLS error after the handshake", sendBrokenRecord, false},
        // Not a TLS error: the session itself is sound.
        {"the peer leaves without its close alert", [](SSL *ssl) { peerWrite(ssl, "h"); }, true},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        freshContext();
        ASSERT_EQ(connectOnce(serverContext).status, 0);
        if (f.serve == nullptr) {
            PeerOptions options;
            TlsPeer peer(server, [](SSL *ssl) {
                char hello[512];
                recv(SSL_get_fd(ssl), hello, sizeof hello, 0);
            }, options);
            io = ClientIo{};
            attach(peer);
            tk.setPeerAddress(session, peerAddress, peerPort);
            EXPECT_NE(handshake(), 0);
            tk.sessionFree(&session);
        } else {
            Outcome failing = connectOnce(serverContext, f.serve);
            ASSERT_EQ(failing.status, 0);
            EXPECT_TRUE(failing.resumed);
            EXPECT_NE(failing.readStatus, 0);
        }
        Outcome after = connectOnce(serverContext);
        ASSERT_EQ(after.status, 0);
        EXPECT_EQ(after.resumed, f.kept);
    }
}

// 64 peers are kept; the least recently used makes room for the next.
TEST_F(ResumptionTest, TheCacheKeepsTheMostRecentlyUsedPeers) {
    for (peerPort = 1; peerPort <= 64; peerPort++) ASSERT_EQ(connectOnce(serverContext).status, 0);
    peerPort = 1;
    EXPECT_TRUE(connectOnce(serverContext).resumed);   // port 1 is now the most recent
    peerPort = 65;
    EXPECT_FALSE(connectOnce(serverContext).resumed);  // takes port 2's place
    peerPort = 1;
    EXPECT_TRUE(connectOnce(serverContext).resumed);
    peerPort = 64;
    EXPECT_TRUE(connectOnce(serverContext).resumed);
    peerPort = 2;
    EXPECT_FALSE(connectOnce(serverContext).resumed);
}

// Tickets that arrive after the context was freed are refused, not written
// into freed memory (the sanitizer build watches this).
TEST_F(ResumptionTest, TicketsAfterTheContextIsFreedAreDropped) {
    PeerOptions options;
    options.sharedContext = serverContext;
    TlsPeer peer(server, [](SSL *ssl) {
        if (SSL_accept(ssl) == 1) greet(ssl);
    }, options);
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    tk.contextFree(context);
    context = 0;
    EXPECT_TRUE(endsDataOrClose(readUntil(2)));
    EXPECT_EQ(io.received, "hi");
}

// Threads connect through one context at once; each thread is told about its
// own handshake.
TEST_F(ResumptionTest, ThreadsShareTheContextsSessions) {
    ASSERT_EQ(connectOnce(serverContext).status, 0);
    std::atomic<int> failures{0}, resumed{0}, mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int n = 0; n < 8; n++) {
                std::atomic<bool> reused{false};
                PeerOptions options;
                options.sharedContext = serverContext;
                TlsPeer peer(server, [&](SSL *ssl) {
                    if (SSL_accept(ssl) != 1) return;
                    reused = SSL_session_reused(ssl) == 1;
                    greet(ssl);
                }, options);
                ClientIo own;
                own.fd = peer.clientFd();
                ToolkitSession mine = 0;
                bool ok = tk.sessionCreate(&mine) == 0 && tk.sessionAttach(mine, context) == 0 &&
                          tk.setPeerAddress(mine, LOOPBACK, 443) == 0 &&
                          tk.handshake(mine, testNetRead, testNetWrite, own.record()) == 0;
                bool toldResumed = varnexLastHandshakeResumed() == 1;
                while (ok && own.received.size() < 2 &&
                       tk.read(mine, testNetRead, testPlainSink, own.record()) == 0) {}
                if (ok) tk.close(mine, testNetWrite, own.record());
                tk.sessionFree(&mine);
                peer.closeClient();
                if (!ok) failures++;
                if (toldResumed) resumed++;
                if (ok && own.received == "hi" && toldResumed != reused.load()) mismatches++;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(resumed, 0);
}

}  // namespace
