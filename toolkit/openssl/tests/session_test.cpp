// Handshake, data both ways, the close alert, versions and suites, and the
// engine's post-handshake messages, against an in-process server.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include "toolkit_fixture.h"

namespace {

// Echoes one line back, then sends its close alert.
void echoOnceAndClose(SSL *ssl) {
    if (SSL_accept(ssl) != 1) return;
    std::string line = peerRead(ssl, 5);
    peerWrite(ssl, "echo:" + line);
    SSL_shutdown(ssl);
    peerRead(ssl, 1);  // until the client's close alert
}

struct Negotiation {
    const char *name;
    int32_t version;      // SetProtocolVersion; 1 is the context's value at creation
    const char *group;    // SetCipherSuites
    int peerMinVersion;
    int peerMaxVersion;
    int wantVersion;
    const char *wantCipher;
    int32_t wantStrength;
    int32_t wantOverhead;
};

// Printed by name: the raw bytes would include padding.
void PrintTo(const Negotiation &c, std::ostream *out) { *out << c.name; }

class NegotiationTest : public ToolkitTest, public ::testing::WithParamInterface<Negotiation> {};

TEST_P(NegotiationTest, MovesDataBothWaysAndEndsWithTheCloseAlert) {
    const Negotiation &c = GetParam();
    ASSERT_EQ(tk.setProtocolVersion(context, c.version, 0), 0);
    ASSERT_EQ(tk.setCipherSuites(context, c.group), 0);
    PeerOptions options;
    options.minVersion = c.peerMinVersion;
    options.maxVersion = c.peerMaxVersion;
    TlsPeer peer(server, echoOnceAndClose, options);
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    SSL *engine = sessionOf(session)->engine;
    EXPECT_EQ(SSL_version(engine), c.wantVersion);
    EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(engine)), c.wantCipher);
    EXPECT_EQ(tk.getSessionStrength(session), c.wantStrength);
    EXPECT_EQ(tk.getSessionPacketOverhead(session), c.wantOverhead);

    // One record of 5 bytes: the ciphertext is the plaintext plus the overhead.
    size_t before = io.bytesWritten;
    ASSERT_EQ(write("hello"), 0);
    EXPECT_EQ(io.bytesWritten - before, 5u + (size_t)c.wantOverhead);
    // The peer's close alert may come in the same read as its last data.
    EXPECT_TRUE(endsDataOrClose(readUntil(10)));
    EXPECT_EQ(io.received, "echo:hello");
    // TLS 1.3 session tickets came before the data and never surfaced.
    EXPECT_EQ(read(), TK_CLOSE_ALERT);
    EXPECT_EQ(tk.close(session, testNetWrite, io.record()), 0);
}

constexpr int TLS12 = TLS1_2_VERSION;
constexpr int TLS13 = TLS1_3_VERSION;
const char TLS12_GCM[] = "ECDHE-ECDSA-AES256-GCM-SHA384";
const char TLS13_GCM[] = "TLS_AES_256_GCM_SHA384";

// Values 1 (at creation) and 3 offer TLS 1.2 and 1.3 and take the highest the
// peer has; 0 offers TLS 1.3 alone.
INSTANTIATE_TEST_SUITE_P(
    Versions, NegotiationTest,
    ::testing::Values(
        Negotiation{"AtCreationTakesTls13", 1, "COM", TLS13, 0, TLS13, TLS13_GCM, 256, 22},
        Negotiation{"AtCreationFallsBackToTls12", 1, "COM", 0, TLS12, TLS12, TLS12_GCM, 256, 29},
        Negotiation{"HighestTakesTls13", 3, "COM", TLS13, 0, TLS13, TLS13_GCM, 256, 22},
        Negotiation{"HighestFallsBackToTls12", 3, "COM", 0, TLS12, TLS12, TLS12_GCM, 256, 29},
        Negotiation{"Tls13Only", 0, "COM", 0, 0, TLS13, TLS13_GCM, 256, 22},
        Negotiation{"Gov12", 1, "GOV", 0, TLS12, TLS12, TLS12_GCM, 256, 29},
        Negotiation{"All12", 1, "ALL", 0, TLS12, TLS12, TLS12_GCM, 256, 29}),
    [](const ::testing::TestParamInfo<Negotiation> &info) { return std::string(info.param.name); });

TEST_F(ToolkitTest, Tls13OnlyFailsAgainstATls12Server) {
    ASSERT_EQ(tk.setProtocolVersion(context, 0, 0), 0);
    PeerOptions options;
    options.maxVersion = TLS12;
    TlsPeer peer(server, [](SSL *ssl) { SSL_accept(ssl); }, options);
    attach(peer);
    EXPECT_EQ(handshake(), VARNEX_HANDSHAKE_FAILED);
}

TEST_F(ToolkitTest, GovernmentSuitesNeverOfferChaCha) {
    ASSERT_EQ(tk.setCipherSuites(context, "GOV"), 0);
    PeerOptions options;
    options.maxVersion = TLS12;
    options.cipherList = "ECDHE-ECDSA-CHACHA20-POLY1305";
    TlsPeer peer(server, [](SSL *ssl) { SSL_accept(ssl); }, options);
    attach(peer);
    EXPECT_EQ(handshake(), VARNEX_HANDSHAKE_FAILED);
}

TEST_F(ToolkitTest, ChaChaOverheadHasNoExplicitNonce) {
    PeerOptions options;
    options.maxVersion = TLS12;
    options.cipherList = "ECDHE-ECDSA-CHACHA20-POLY1305";
    TlsPeer peer(server, echoOnceAndClose, options);
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    EXPECT_EQ(tk.getSessionPacketOverhead(session), 21);
    size_t before = io.bytesWritten;
    ASSERT_EQ(write("hello"), 0);
    EXPECT_EQ(io.bytesWritten - before, 5u + 21u);
}

// The server forces a key update that asks for ours, between two writes; the
// client's Read must answer it (a Read that writes) and its Write goes on.
TEST_F(ToolkitTest, KeyUpdateMidStreamIsAnsweredInsideRead) {
    ASSERT_EQ(tk.setProtocolVersion(context, 3, 0), 0);
    TlsPeer peer(server, [](SSL *ssl) {
        if (SSL_accept(ssl) != 1) return;
        peerWrite(ssl, "first.");
        SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED);
        peerWrite(ssl, "second");
        std::string answer = peerRead(ssl, 5);  // reads the client's key update too
        peerWrite(ssl, answer == "after" ? "ok" : "bad");
        SSL_shutdown(ssl);
    });
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    ASSERT_EQ(readUntil(12), 0);
    EXPECT_EQ(io.received, "first.second");
    ASSERT_EQ(write("after"), 0);
    io.received.clear();
    EXPECT_TRUE(endsDataOrClose(readUntil(2)));
    EXPECT_EQ(io.received, "ok");
}

// TLS 1.2 renegotiation started by the server: the client's Read answers the
// hello request and returns the data behind it; its next Write has to read
// the rest of the server's handshake before its bytes can go.
TEST_F(ToolkitTest, RenegotiationIsFinishedByTheNextWrite) {
    PeerOptions options;
    options.maxVersion = TLS12;
    TlsPeer peer(server, [](SSL *ssl) {
        if (SSL_accept(ssl) != 1) return;
        SSL_renegotiate(ssl);
        SSL_do_handshake(ssl);  // sends the hello request
        peerWrite(ssl, "x");
        std::string data = peerRead(ssl, 4);  // runs the new handshake as the client joins it
        peerWrite(ssl, SSL_renegotiate_pending(ssl) ? "pending" : data);
        SSL_shutdown(ssl);
    }, options);
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    ASSERT_EQ(readUntil(1), 0);
    EXPECT_EQ(io.received, "x");
    ASSERT_EQ(write("ping"), 0);
    io.received.clear();
    EXPECT_TRUE(endsDataOrClose(readUntil(4)));
    EXPECT_EQ(io.received, "ping");
}

TEST_F(ToolkitTest, WouldBlockIsRetriedThroughNetReadUntilTheAllowanceEnds) {
    TlsPeer peer(server, [](SSL *ssl) {
        if (SSL_accept(ssl) != 1) return;
        usleep(50 * 1000);
        peerWrite(ssl, "late");
        peerRead(ssl, 1);  // waits for the client to give up
    });
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    io.waits = 0;
    int readsBefore = io.netReads;
    EXPECT_EQ(readUntil(4), 0);
    EXPECT_EQ(io.received, "late");
    EXPECT_GT(io.waits, 10);  // each wait was a netRead call of its own
    EXPECT_GE(io.netReads - readsBefore, io.waits);
    // Nothing more comes: the wait ends when netRead says the allowance is used up.
    io.waits = 0;
    io.waitLimit = 20;
    EXPECT_EQ(read(), TK_TRANSPORT_FAILED);
    EXPECT_EQ(io.waits, 21);
}

// A TLS 1.3 server sends its session tickets and then waits for the client:
// by default the Read waits for plaintext through them; with the start option
// it returns with nothing once the tickets are taken, and a later Read still
// gets the server's data.
TEST_F(ToolkitTest, ReadReturnsWithoutPlaintextUnderTheStartOption) {
    TlsPeer peer(server, [](SSL *ssl) {
        if (SSL_accept(ssl) != 1) return;
        std::string line = peerRead(ssl, 4);  // the tickets went out before this
        peerWrite(ssl, "got " + line);
        peerRead(ssl, 1);
    });
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    ASSERT_EQ(tk.startOption(VARNEX_START_READ_RETURNS), 0);
    io.waits = 0;
    for (int k = 0; k < 20; ++k) {  // the tickets arrive meanwhile
        ASSERT_EQ(read(), 0);
        usleep(2000);
    }
    EXPECT_EQ(io.received, "");
    EXPECT_LE(io.waits, 20);  // each Read came back at its first would-block
    ASSERT_EQ(write("ping"), 0);
    EXPECT_EQ(readUntil(8), 0);
    EXPECT_EQ(io.received, "got ping");
    // Option 0 restores the waiting Read; unknown bits are accepted and ignored.
    EXPECT_EQ(tk.startOption(0), 0);
    EXPECT_TRUE(readWaitsForPlaintext);
    EXPECT_EQ(tk.startOption(4), TK_START_ACCEPTED);
    EXPECT_TRUE(readWaitsForPlaintext);
}

TEST_F(ToolkitTest, BytesThePlainSinkRefusesAreDeliveredByTheNextRead) {
    TlsPeer peer(server, [](SSL *ssl) {
        if (SSL_accept(ssl) != 1) return;
        peerWrite(ssl, "keep me");
        peerRead(ssl, 1);
    });
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    io.sinkFailures = 1;
    EXPECT_EQ(read(), TK_OUT_OF_MEMORY);
    EXPECT_EQ(io.received, "");
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(io.received, "keep me");
}

// Another user of OpenSSL on the thread may leave errors in its queue; they
// must not make a Write or a Read look failed.
TEST_F(ToolkitTest, ErrorsLeftInTheThreadsQueueDoNotFailWriteOrRead) {
    TlsPeer peer(server, echoOnceAndClose);
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
    ASSERT_EQ(write("stale"), 0);
    ERR_raise(ERR_LIB_SYS, 104);
    EXPECT_TRUE(endsDataOrClose(readUntil(10)));
    EXPECT_EQ(io.received, "echo:stale");
}

TEST_F(ToolkitTest, PeerGoneWithoutAlertIsATransportFailure) {
    TlsPeer peer(server, [](SSL *ssl) {
        if (SSL_accept(ssl) == 1) peerWrite(ssl, "bye");
    });  // the thread ends and shuts the socket down, no close alert
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    EXPECT_EQ(readUntil(100), TK_TRANSPORT_FAILED);
    EXPECT_EQ(io.received, "bye");
}

TEST_F(ToolkitTest, PeerClosingDuringTheHandshakeIsATransportFailure) {
    TlsPeer peer(server, [](SSL *ssl) { peerRead(ssl, 0); });  // reads nothing, closes
    attach(peer);
    EXPECT_EQ(handshake(), TK_TRANSPORT_FAILED);
}

}  // namespace
