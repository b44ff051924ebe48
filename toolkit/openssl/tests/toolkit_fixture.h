// A toolkit table over this library, one context trusting a fresh test
// authority, and a name check against a field the test can change.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>

#include <memory>
#include <string>

#include "client_io.h"
#include "records.h"
#include "temp_directory.h"
#include "test_pki.h"
#include "tls_peer.h"
#include "varnex_b.h"

// The test's name routine: equal text in any ASCII letter case.
inline int32_t BV_CALL compareNames(const char *first, const char *second) {
    return strcasecmp(first, second) == 0 ? 0 : TK_NAME_MISMATCH;
}

class ToolkitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        authority = new TestAuthority("brenvale test authority");
        server = authority->issue("server.test", {"DNS:server.test", "DNS:alt.test"});
    }
    static void TearDownTestSuite() { delete authority; }

    void SetUp() override {
        ASSERT_EQ(initialiseBufferedVARNEXFunctionTable(&tk, sizeof tk), 0);
        ASSERT_EQ(tk.init(), 0);
        context = tk.contextCreate();
        ASSERT_NE(context, 0u);
        caFile = directory.write("ca.pem", authority->root.certificatePem());
        ASSERT_EQ(tk.setCAs(context, 0, (ToolkitValue)caFile.c_str()), 0);
        setExpected("server.test");
        tk.setNameCheck(context, compareNames, expected);
    }
    void TearDown() override {
        tk.startOption(0);  // the options are the whole process's
        if (session != 0) tk.sessionFree(&session);
        tk.contextFree(context);
    }

    void setExpected(const char *name) { snprintf(expected, sizeof expected, "%s", name); }

    // A session attached to the context over the peer's client end.
    void attach(TlsPeer &peer) {
        io.fd = peer.clientFd();
        ASSERT_EQ(tk.sessionCreate(&session), 0);
        ASSERT_EQ(tk.sessionAttach(session, context), 0);
    }
    int32_t handshake() { return tk.handshake(session, testNetRead, testNetWrite, io.record()); }
    int32_t read() { return tk.read(session, testNetRead, testPlainSink, io.record()); }
    int32_t write(const std::string &data) {
        io.sent = data;
        io.sendPosition = 0;
        return tk.write(session, testPlainSource, testNetWrite, io.record());
    }
    // A Read that delivered the last data: 0, or the close alert that came
    // in the same transport read behind it.
    static bool endsDataOrClose(int32_t status) { return status == 0 || status == TK_CLOSE_ALERT; }
    // Reads until n bytes arrived or a Read ends otherwise; the last status.
    int32_t readUntil(size_t n) {
        int32_t status = 0;
        while (io.received.size() < n && (status = read()) == 0) {}
        return status;
    }

    static inline TestAuthority *authority = nullptr;
    static inline TestCertificate server;
    ToolkitFunctionTable tk{};
    ToolkitContext context = 0;
    ToolkitSession session = 0;
    ClientIo io;
    TempDirectory directory;
    std::string caFile;
    char expected[512] = "";
};
