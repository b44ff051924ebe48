// Security options, session queries and the name conversions.
#include "library_fixture.h"
#include "socket/registry.h"
#include "socket/secure_socket.h"

namespace {

class OptionsTest : public LibraryTest {
  protected:
    // A record registered under handle, as a socket would leave it.
    SecureSocket record{};
    void registerSocket(SocketHandle handle, ToolkitSession session) {
        // An existing registry is kept with its entries. The fixture has a single record, so a
        // test that registers two handles gives both the same one, and the second session replaces
        // the first.
        if (state.registry == nullptr) state.registry = registryCreate();
        record.session = session;
        registryAdd(state.registry, handle, &record, nullptr);
    }
};

TEST_F(OptionsTest, ProtocolVersionMapping) {
    start();
    struct Case {
        // 2 and -1 are handed on as 3, while 4, past the other end of the range, becomes 0; 0, 1
        // and 3 pass unchanged.
        int32_t given, handed;
    } cases[] = {{2, 3}, {3, 3}, {1, 1}, {0, 0}, {4, 0}, {-1, 3}};
    for (const Case &c : cases) {
        // The scripted result differs per case, 42 for 2 and 39 for -1, so a match shows that the
        // toolkit's own result is returned and not a leftover.
        fakeToolkit().result[SLOT_SET_PROTOCOL_VERSION] = 40 + c.given;
        EXPECT_EQ(SSLSetProtocolVersion(c.given), 40 + c.given);
        const FakeCall &call = fakeToolkit().last(SLOT_SET_PROTOCOL_VERSION);
        EXPECT_EQ(call.args[0], state.toolkitContext);
        EXPECT_EQ(call.args[1], (uintptr_t)c.handed) << c.given;
        EXPECT_EQ(call.args[2], 0u);
        EXPECT_EQ(state.protocolVersion, c.handed);
    }
}

TEST_F(OptionsTest, MissingSlotsAnswerZeroAndStoreNothing) {
    FakeToolkit &tk = fakeToolkit();
    for (int slot : {SLOT_SET_PROTOCOL_VERSION, SLOT_SET_CIPHER_SUITES, SLOT_SET_CAS,
                     SLOT_GET_STRENGTH_RANGE, SLOT_GET_SESSION_STRENGTH})
        tk.absent(slot);
    start();
    EXPECT_EQ(SSLSetProtocolVersion(2), 0);
    // 1 is the value held since the start; had the request been stored, 2 would have become 3
    // here.
    EXPECT_EQ(state.protocolVersion, 1);
    EXPECT_EQ(SSLSetCipherSuites(5), 0);
    EXPECT_EQ(SSLSetCAs(1, 2), 0);
    EXPECT_EQ(SSLGetStrengthRange(), 0);
    // Handle 7 is registered so that the 0 below comes from the missing slot and not from an
    // unknown handle.
    registerSocket(7, 0x77);
    EXPECT_EQ(SSLGetSessionStrength(7), 0);
}

TEST_F(OptionsTest, BeforeStartNothingReachesTheToolkit) {
    EXPECT_EQ(SSLSetProtocolVersion(2), 0);
    EXPECT_EQ(SSLSetCipherSuites(1), 0);
    EXPECT_EQ(SSLSetCAs(1, 2), 0);
    EXPECT_EQ(SSLGetStrengthRange(), 0);
    EXPECT_EQ(SSLGetSessionStrength(3), 0);
    EXPECT_EQ(SSLGetSessionPacketOverhead(3), 0);
    EXPECT_TRUE(fakeToolkit().calls.empty());
}

TEST_F(OptionsTest, CipherSuiteGroups) {
    start();
    const char *names[] = {"COM", "GOV", "ALL"};
    for (int32_t group = 0; group < 3; ++group) {
        EXPECT_EQ(SSLSetCipherSuites(group), 0);
        EXPECT_EQ(fakeToolkit().last(SLOT_SET_CIPHER_SUITES).text, names[group]);
    }
    // The count is taken before the two bad groups, so equality afterwards shows that 5 and -1 are
    // refused with 3 without a toolkit call.
    size_t calls = fakeToolkit().count(SLOT_SET_CIPHER_SUITES);
    EXPECT_EQ(SSLSetCipherSuites(5), 3);
    EXPECT_EQ(SSLSetCipherSuites(-1), 3);
    EXPECT_EQ(fakeToolkit().count(SLOT_SET_CIPHER_SUITES), calls);
}

TEST_F(OptionsTest, CertificateAuthoritiesAreHandedSecondThenFirst) {
    start();
    // A toolkit result of 73 is reported as 0, whereas another result such as 5 is passed to the
    // caller as it is.
    fakeToolkit().result[SLOT_SET_CAS] = 73;
    EXPECT_EQ(SSLSetCAs(11, 22), 0);
    const FakeCall &call = fakeToolkit().last(SLOT_SET_CAS);
    EXPECT_EQ(call.args[1], 22u);
    EXPECT_EQ(call.args[2], 11u);
    fakeToolkit().result[SLOT_SET_CAS] = 5;
    EXPECT_EQ(SSLSetCAs(11, 22), 5);
}

TEST_F(OptionsTest, StrengthRangeIsAskedUntilNonzero) {
    start();
    FakeToolkit &tk = fakeToolkit();
    // A zero is not remembered, so these two calls make two queries. The third gets 0x00800100 and
    // keeps it, and the later change to 1 goes unseen with the count still at 3.
    EXPECT_EQ(SSLGetStrengthRange(), 0);
    EXPECT_EQ(SSLGetStrengthRange(), 0);
    EXPECT_EQ(tk.count(SLOT_GET_STRENGTH_RANGE), 2u);
    tk.result[SLOT_GET_STRENGTH_RANGE] = 0x00800100;
    EXPECT_EQ(SSLGetStrengthRange(), 0x00800100);
    tk.result[SLOT_GET_STRENGTH_RANGE] = 1;
    EXPECT_EQ(SSLGetStrengthRange(), 0x00800100);
    EXPECT_EQ(tk.count(SLOT_GET_STRENGTH_RANGE), 3u);
}

TEST_F(OptionsTest, SessionQueriesAndTheirCaches) {
    start();
    FakeToolkit &tk = fakeToolkit();
    registerSocket(9, 0x99);
    tk.result[SLOT_GET_SESSION_STRENGTH] = 0x12345;  // low 16 bits only
    EXPECT_EQ(SSLGetSessionStrength(9), 0x2345);
    EXPECT_EQ(tk.last(SLOT_GET_SESSION_STRENGTH).args[0], 0x99u);
    EXPECT_EQ(SSLGetCachedSessionStrength(), 0x2345);
    EXPECT_EQ(SSLGetSessionStrength(10), 0);  // unknown handle resets the cache
    EXPECT_EQ(SSLGetCachedSessionStrength(), 0);

    tk.result[SLOT_GET_SESSION_PACKET_OVERHEAD] = 29;
    EXPECT_EQ(SSLGetSessionPacketOverhead(9), 29);
    EXPECT_EQ(SSLGetCachedSessionPacketOverhead(), 29);
    EXPECT_EQ(SSLGetSessionPacketOverhead(10), 0);
    EXPECT_EQ(SSLGetCachedSessionPacketOverhead(), 0);
    // The cached getters must answer without asking the toolkit, so the call count is held against
    // one taken before them.
    size_t queries = tk.calls.size();
    SSLGetCachedSessionStrength();
    SSLGetCachedSessionPacketOverhead();
    EXPECT_EQ(tk.calls.size(), queries);
}

TEST_F(OptionsTest, OverheadWithoutTheSlotIsTwentyOne) {
    fakeToolkit().absent(SLOT_GET_SESSION_PACKET_OVERHEAD);
    start();
    registerSocket(4, 0x44);
    EXPECT_EQ(SSLGetSessionPacketOverhead(4), 21);
    EXPECT_EQ(SSLGetCachedSessionPacketOverhead(), 21);
}

TEST(OptionNames, Conversions) {
    EXPECT_EQ(SSLcipherstonum("COM"), 0);
    EXPECT_EQ(SSLcipherstonum("gov"), 1);
    EXPECT_EQ(SSLcipherstonum("ALL"), 2);
    EXPECT_EQ(SSLcipherstonum(""), 2);
    // The whole word has to match, so a longer word that begins with COM is treated as
    // unrecognised and gives 2.
    EXPECT_EQ(SSLcipherstonum("COMX"), 2);
    EXPECT_STREQ(SSLcipherstoname(0), "COM");
    EXPECT_STREQ(SSLcipherstoname(1), "GOV");
    EXPECT_STREQ(SSLcipherstoname(7), "ALL");
    EXPECT_EQ(SSLprotocolstonum("ssl"), 1);
    EXPECT_EQ(SSLprotocolstonum("TLS"), 2);
    EXPECT_EQ(SSLprotocolstonum(""), 3);
    EXPECT_EQ(SSLprotocolstonum("detect"), 3);
    EXPECT_STREQ(SSLprotocolstoname(1), "ssl");
    EXPECT_STREQ(SSLprotocolstoname(2), "tls");
    // The two directions are not exact inverses: the text detect gives 3, while the number 0 also
    // reads back as detect.
    EXPECT_STREQ(SSLprotocolstoname(0), "detect");
}

}  // namespace
