// The table, the options' refusals, seeding and the fixed queries.
#include <openssl/ssl.h>

#include "toolkit_fixture.h"

TEST_F(ToolkitTest, FillsEveryNamedSlotAndRefusesASmallTable) {
    // The toolkit fills every slot the library may call and leaves the
    // reserved ones null.
#define EXPECT_FILLED_REQUIRED(field) EXPECT_NE((void *)tk.field, nullptr) << #field
#define EXPECT_FILLED_OPTIONAL EXPECT_FILLED_REQUIRED
#define EXPECT_FILLED_RESERVED(field) EXPECT_EQ((void *)tk.field, nullptr) << #field
#define EXPECT_FILLED(slot, field, Name, presence) EXPECT_FILLED_##presence(field);
    BV_TOOLKIT_SLOTS(EXPECT_FILLED)

    ToolkitFunctionTable small{};
    EXPECT_EQ(initialiseBufferedVARNEXFunctionTable(&small, sizeof small - 1), VARNEX_REFUSED_ARGUMENT);
    EXPECT_EQ(small.init, nullptr);
}

TEST_F(ToolkitTest, OptionsAcceptTheirValuesAndRefuseOthers) {
    struct Case { int32_t version; int32_t want; } versions[] = {{0, 0}, {1, 0}, {3, 0}, {2, 3}, {4, 3}, {-1, 3}};
    for (const Case &c : versions) {
        EXPECT_EQ(tk.setProtocolVersion(context, c.version, 0), c.want) << c.version;
        // Whatever the value, nothing older than TLS 1.2 is offered.
        EXPECT_GE(SSL_CTX_get_min_proto_version(contextOf(context)->engine), TLS1_2_VERSION);
    }
    struct Group { const char *name; int32_t want; } groups[] = {
        {"COM", 0}, {"GOV", 0}, {"ALL", 0}, {"gov", 3}, {"", 3}, {"COMX", 3}};
    for (const Group &g : groups) EXPECT_EQ(tk.setCipherSuites(context, g.name), g.want) << g.name;
    EXPECT_EQ(tk.setCipherSuites(context, nullptr), 3);
    EXPECT_EQ(tk.startOption(0), 0);
    EXPECT_EQ(tk.startOption(5), TK_START_ACCEPTED);
    EXPECT_EQ(tk.getStrengthRange(), (256 << 16) | 128);
}

TEST_F(ToolkitTest, WhatItSaysItSupportsItHonours) {
    // A host starts the toolkit with an option because varnexSupports claims
    // it: each claim must be an option StartOption takes as its own (0, not
    // 19, which would leave receives waiting).
    struct Claim { uint32_t bit; int32_t startOption; } claims[] = {
        {VARNEX_SUPPORTS_READ_RETURNS, VARNEX_START_READ_RETURNS}};
    for (const Claim &claim : claims) {
        EXPECT_NE(varnexSupports() & claim.bit, 0u) << claim.bit;
        EXPECT_EQ(tk.startOption(claim.startOption), TK_OK) << claim.bit;
    }
}

TEST_F(ToolkitTest, SetCAsKeepsTheTrustStoreWhenNothingLoads) {
    EXPECT_EQ(tk.setCAs(context, 0, (ToolkitValue) "/nonexistent/bundle.pem"), VARNEX_CA_LOAD_FAILED);
    EXPECT_EQ(tk.setCAs(context, (ToolkitValue) "/nonexistent/dir", 0), VARNEX_CA_LOAD_FAILED);
    std::string garbage = directory.write("garbage.pem", "not a certificate\n");
    EXPECT_EQ(tk.setCAs(context, 0, (ToolkitValue)garbage.c_str()), VARNEX_CA_LOAD_FAILED);
    {
        TlsPeer peer(server, [](SSL *ssl) { SSL_accept(ssl); });
        attach(peer);
        EXPECT_EQ(handshake(), 0);  // the test authority is still trusted
        tk.sessionFree(&session);
    }
    // Both zero: back to the system store, which does not know the test authority.
    EXPECT_EQ(tk.setCAs(context, 0, 0), 0);
    TlsPeer peer(server, [](SSL *ssl) { SSL_accept(ssl); });
    attach(peer);
    EXPECT_EQ(handshake(), VARNEX_CERTIFICATE_UNTRUSTED);
}

TEST_F(ToolkitTest, SeedingAddsInputAndSessionsWithoutHandshakeAnswerZero) {
    int32_t cell = -1;
    EXPECT_EQ(tk.seedStatus(&cell), 0);
    EXPECT_EQ(cell, 1);
    ASSERT_EQ(tk.sessionCreate(&session), 0);
    const uint8_t bytes[16] = {1, 2, 3};
    EXPECT_EQ(tk.seed(session, bytes, 16), 0);
    // Before attach and handshake: nothing negotiated, nothing to move.
    EXPECT_EQ(tk.getSessionStrength(session), 0);
    EXPECT_EQ(tk.getSessionPacketOverhead(session), 0);
    EXPECT_EQ(tk.read(session, testNetRead, testPlainSink, io.record()), VARNEX_NOT_READY);
    EXPECT_EQ(tk.close(session, testNetWrite, io.record()), VARNEX_NOT_READY);
    EXPECT_EQ(tk.handshake(session, testNetRead, testNetWrite, io.record()), VARNEX_NOT_READY);
    EXPECT_EQ(tk.sessionAttach(session, 0), VARNEX_REFUSED_ARGUMENT);
    tk.sessionFree(&session);
    EXPECT_EQ(session, 0u);
}
