// Every netWrite carries whole TLS records, so its first two bytes are a
// record header: the library recognises the first handshake record and the
// first application-data record by them and times the wait for their replies.
#include <openssl/ssl.h>

#include "toolkit_fixture.h"

namespace {

constexpr uint8_t CHANGE_CIPHER_SPEC = 20, ALERT = 21, HANDSHAKE = 22, APPLICATION_DATA = 23;

// The record types of one write; empty when the write is not whole records.
std::vector<uint8_t> recordTypes(const std::string &write) {
    std::vector<uint8_t> types;
    size_t at = 0;
    while (at + 5 <= write.size() && write[at + 1] == 3) {
        types.push_back((uint8_t)write[at]);
        at += 5 + ((size_t)(uint8_t)write[at + 3] << 8 | (uint8_t)write[at + 4]);
    }
    if (at != write.size()) types.clear();
    return types;
}

struct BoundaryCase {
    const char *name;
    int peerMaxVersion;
    bool middleboxCompatibility;  // false: cleared on the session's engine
    // The record types of each handshake write, in order.
    std::vector<std::vector<uint8_t>> handshakeWrites;
};

TEST_F(ToolkitTest, EveryWriteOfAConnectionIsWholeRecords) {
    const BoundaryCase cases[] = {
        {"TLS 1.2", TLS1_2_VERSION, true,
         {{HANDSHAKE}, {HANDSHAKE, CHANGE_CIPHER_SPEC, HANDSHAKE}}},
        // The toolkit's own setting: the client's Finished goes out behind
        // a type-20 record, in the same write.
        {"TLS 1.3", 0, true, {{HANDSHAKE}, {CHANGE_CIPHER_SPEC, APPLICATION_DATA}}},
        // Without it the Finished is a write of its own, an outer
        // application-data record before the handshake has returned.  The
        // library would take it for the host's first send: the first reply
        // it times is then whatever the server sends after the Finished
        // (its session tickets), and once that has come the reply to the
        // host's real first send is waited for without the allowance.  The
        // toolkit never turns the mode off.
        {"TLS 1.3 without middlebox compatibility", 0, false,
         {{HANDSHAKE}, {APPLICATION_DATA}}},
    };
    for (const BoundaryCase &c : cases) {
        SCOPED_TRACE(c.name);
        PeerOptions options;
        options.maxVersion = c.peerMaxVersion;
        TlsPeer peer(server, [](SSL *ssl) {
            if (SSL_accept(ssl) != 1) return;
            peerWrite(ssl, peerRead(ssl, 5));
            SSL_shutdown(ssl);
            peerRead(ssl, 1);
        }, options);
        attach(peer);
        if (!c.middleboxCompatibility)
            SSL_clear_options(sessionOf(session)->engine, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
        std::vector<std::string> writes;
        io.writes = &writes;
        ASSERT_EQ(handshake(), 0);
        std::vector<std::vector<uint8_t>> handshakeTypes;
        for (const std::string &w : writes) handshakeTypes.push_back(recordTypes(w));
        EXPECT_EQ(handshakeTypes, c.handshakeWrites);

        writes.clear();
        ASSERT_EQ(write("hello"), 0);
        EXPECT_TRUE(endsDataOrClose(readUntil(5)));
        EXPECT_EQ(tk.close(session, testNetWrite, io.record()), 0);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(recordTypes(writes[0]), std::vector<uint8_t>{APPLICATION_DATA});
        // TLS 1.3 hides the alert's type inside an application-data record.
        uint8_t alertType = c.peerMaxVersion == TLS1_2_VERSION ? ALERT : APPLICATION_DATA;
        EXPECT_EQ(recordTypes(writes[1]), std::vector<uint8_t>{alertType});
        io.writes = nullptr;
        tk.sessionFree(&session);
    }
}

// A send larger than a record is several records, each written whole.
TEST_F(ToolkitTest, ALargeSendIsWrittenRecordByRecord) {
    TlsPeer peer(server, [](SSL *ssl) {
        if (SSL_accept(ssl) == 1) peerRead(ssl, 40000);
    });
    attach(peer);
    ASSERT_EQ(handshake(), 0);
    std::vector<std::string> writes;
    io.writes = &writes;
    ASSERT_EQ(write(std::string(40000, 'x')), 0);
    ASSERT_EQ(writes.size(), 3u);
    for (const std::string &w : writes)
        EXPECT_EQ(recordTypes(w), std::vector<uint8_t>{APPLICATION_DATA});
    io.writes = nullptr;
}

}  // namespace
