// The relay gateway: its answer's parsing, and whole exchanges with an
// in-process gateway that answers CONNECT as scripted.
#include <openssl/ssl.h>

#include "relay_answer.h"
#include "relay_credentials.h"
#include "toolkit_fixture.h"

namespace {

// keepsConnection: whether a 407 like it could be answered on the same connection.
struct AnswerCase {
    const char *text;
    bool valid;
    int32_t status;
    bool keepsConnection;
    bool basic;
};

TEST(RelayAnswer, ParsesTheStatusLineAndTheHeadersThatMatter) {
    const AnswerCase cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", true, 200, false, false},
        {"HTTP/1.0 200\r\n\r\n", true, 200, false, false},
        {"HTTP/1.1 204 whatever reason\nX: y\nContent-Length: 0\n\n", true, 204, true, false},
        {"HTTP/1.1 2000 OK\r\n\r\n", false, 0, false, false},
        {"HTTP/1.1 20 OK\r\n\r\n", false, 0, false, false},
        {"HTTP/2 200\r\n\r\n", false, 0, false, false},
        {"ICY 200 OK\r\n\r\n", false, 0, false, false},
        {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", false, 0, false, false},
        {"HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\nContent-Length: 5\r\n\r\n",
         true, 407, true, true},
        {"HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\nConnection: close\r\n\r\n",
         true, 407, false, true},
        {"HTTP/1.1 407 Auth\r\nproxy-authenticate: Digest realm=\"r\", basic realm=\"r\"\r\n"
         "Connection: close\r\n\r\n", true, 407, false, true},
        {"HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basicish\r\nContent-Length: 0\r\n\r\n", true, 407,
         true, false},
        {"HTTP/1.1 407 Auth\r\nTransfer-Encoding: chunked\r\n\r\n", true, 407, false, false},
        {"HTTP/1.1 407 Auth\r\nContent-Length: 12x\r\n\r\n", false, 0, false, false},
        {"HTTP/1.1 407 Auth\r\n\r\n", true, 407, false, false},  // body runs to the close
    };
    for (const AnswerCase &c : cases) {
        size_t length = strlen(c.text);
        EXPECT_EQ(relayHeaderEnd((const uint8_t *)c.text, length), length) << c.text;
        RelayAnswer answer;
        ASSERT_EQ(parseRelayAnswer((const uint8_t *)c.text, length, &answer), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(answer.statusCode, c.status) << c.text;
        EXPECT_EQ(relayKeepsConnection(&answer), c.keepsConnection) << c.text;
        EXPECT_EQ(answer.basicOffered, c.basic) << c.text;
    }
    EXPECT_EQ(relayHeaderEnd((const uint8_t *)"HTTP/1.1 200 OK\r\n", 17), 0u);
    EXPECT_EQ(relayHeaderEnd((const uint8_t *)"HTTP/1.1 200 OK\r\n\r\nabc", 22), 19u);
}

TEST(RelayCredentials, WideTextBecomesUtf8AndBrokenPairsAreRefused) {
    char out[16];
    size_t length = 0;
    const uint16_t text[] = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    ASSERT_TRUE(wideToUtf8(text, out, sizeof out, &length));
    EXPECT_EQ(std::string(out, length), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    const uint16_t broken[] = {'a', 0xD83D, 'b', 0};
    EXPECT_FALSE(wideToUtf8(broken, out, sizeof out, &length));
    const uint16_t tooLong[] = {'a', 'b', 'c', 'd', 0};
    EXPECT_FALSE(wideToUtf8(tooLong, out, 4, &length));
}

// The test's credential prompt: answers both items, counts its calls.
struct PromptScript {
    std::u16string user = u"alice";
    std::u16string password = u"s3cret";
    int32_t result = 2;
    int calls = 0;
};
PromptScript prompt;

int32_t BV_CALL scriptedPrompt(const WideChar *, uint32_t count, CredentialItem *items,
                               AnswerAllocatorFn allocate) {
    prompt.calls++;
    if (prompt.result <= 0) return prompt.result;
    const std::u16string *texts[] = {&prompt.user, &prompt.password};
    for (uint32_t i = 0; i < count && i < 2; i++) {
        items[i].answer = allocate((uint32_t)texts[i]->size() + 1);
        memcpy(items[i].answer, texts[i]->c_str(), (texts[i]->size() + 1) * 2);
    }
    return prompt.result;
}

// "alice:s3cret"
const char ALICE_AUTHORIZATION[] = "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n";

class RelayTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        prompt = PromptScript{};
        tk.setPromptCallback(scriptedPrompt);
    }
    int32_t connectTo(const char *host, uint32_t port) {
        tk.setPeerAddress(session, 0x7f000001, 8443);
        return tk.handshakeToDestination(session, testNetRead, testNetWrite, io.record(), host, port);
    }
    std::vector<std::string> requests;  // what the gateway received, header by header
};

TEST_F(RelayTest, AsksForTheDestinationAndKeepsBytesBehindTheAnswer) {
    TlsPeer peer(server, [this](SSL *ssl) {
        if (SSL_accept(ssl) != 1) return;
        requests.push_back(peerReadHeader(ssl));
        peerWrite(ssl, "HTTP/1.1 200 Connection established\r\nX-Relay: yes\r\n\r\nfirst bytes");
        requests.push_back(peerRead(ssl, 4));
        SSL_shutdown(ssl);
        peerRead(ssl, 1);
    });
    attach(peer);
    ASSERT_EQ(connectTo("dest.example", 8080), 0);
    ASSERT_EQ(read(), 0);  // the bytes behind the answer come first, without waiting
    EXPECT_EQ(io.received, "first bytes");
    ASSERT_EQ(write("ping"), 0);
    EXPECT_EQ(readUntil(100), TK_CLOSE_ALERT);
    EXPECT_EQ(tk.close(session, testNetWrite, io.record()), 0);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "CONNECT dest.example:8080 HTTP/1.1\r\nHost: dest.example:8080\r\n\r\n");
    EXPECT_EQ(requests[1], "ping");
    EXPECT_EQ(prompt.calls, 0);
}

struct Refusal {
    const char *answer;
    int32_t want;
};

TEST_F(RelayTest, AnswersOtherThanSuccessFailWithTheirStatus) {
    const Refusal cases[] = {
        {"HTTP/1.1 403 Forbidden\r\n\r\n", VARNEX_RELAY_REFUSED},
        {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", VARNEX_RELAY_REFUSED},
        {"HTTP/1.1 407 Digest only\r\nProxy-Authenticate: Digest realm=\"x\"\r\n\r\n",
         VARNEX_RELAY_REFUSED},
        {"HTTP/1.1 2000 OK\r\n\r\n", VARNEX_RELAY_BAD_ANSWER},
        {"SSH-2.0-OpenSSH\r\n\r\n", VARNEX_RELAY_BAD_ANSWER},
        {"HTTP/1.1 200 OK\r\n", VARNEX_RELAY_BAD_ANSWER},  // the gateway ends before the blank line
    };
    for (const Refusal &c : cases) {
        std::string answer = c.answer;
        TlsPeer peer(server, [answer](SSL *ssl) {
            if (SSL_accept(ssl) != 1) return;
            peerReadHeader(ssl);
            peerWrite(ssl, answer);
            SSL_shutdown(ssl);
        });
        attach(peer);
        EXPECT_EQ(connectTo("dest.example", 80), c.want) << c.answer;
        tk.sessionFree(&session);
    }
}

TEST_F(RelayTest, AnOversizedHeaderIsRefusedAtItsBound) {
    TlsPeer peer(server, [](SSL *ssl) {
        if (SSL_accept(ssl) != 1) return;
        peerReadHeader(ssl);
        peerWrite(ssl, "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(VARNEX_RELAY_HEADER_LIMIT, 'a'));
        peerRead(ssl, 1);
    });
    attach(peer);
    EXPECT_EQ(connectTo("dest.example", 80), VARNEX_RELAY_BAD_ANSWER);
}

TEST_F(RelayTest, DestinationsThatCouldEndTheRequestLineAreRefusedBeforeAnyByte) {
    const char *hosts[] = {"", "a b", "a\r\nX-Evil: 1", "host:80", "h\xC3\xA9.test"};
    ASSERT_EQ(tk.sessionCreate(&session), 0);
    for (const char *host : hosts) {
        EXPECT_EQ(tk.handshakeToDestination(session, testNetRead, testNetWrite, io.record(), host, 80),
                  VARNEX_REFUSED_ARGUMENT) << host;
    }
    EXPECT_EQ(tk.handshakeToDestination(session, testNetRead, testNetWrite, io.record(), "ok.test", 0),
              VARNEX_REFUSED_ARGUMENT);
    EXPECT_EQ(tk.handshakeToDestination(session, testNetRead, testNetWrite, io.record(), "ok.test",
                                        70000), VARNEX_REFUSED_ARGUMENT);
    EXPECT_EQ(io.bytesWritten, 0u);
}

// A gateway that keeps the connection open after its 407: the credentials
// go on the same connection.
TEST_F(RelayTest, CredentialsGoOnTheSameConnectionWhenTheGatewayKeepsIt) {
    TlsPeer peer(server, [this](SSL *ssl) {
        if (SSL_accept(ssl) != 1) return;
        requests.push_back(peerReadHeader(ssl));
        peerWrite(ssl, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                       "Proxy-Authenticate: Basic realm=\"relay\"\r\nContent-Length: 5\r\n\r\ndeny.");
        requests.push_back(peerReadHeader(ssl));
        peerWrite(ssl, "HTTP/1.1 200 OK\r\n\r\n");
        peerRead(ssl, 1);
    });
    attach(peer);
    EXPECT_EQ(connectTo("dest.example", 443), 0);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("Proxy-Authorization"), std::string::npos);
    EXPECT_NE(requests[1].find(ALICE_AUTHORIZATION), std::string::npos) << requests[1];
    EXPECT_EQ(prompt.calls, 1);
}

// tinyproxy's way: 407 and the connection closed.  The context remembers the
// gateway, and the next handshake through it sends credentials at once.
TEST_F(RelayTest, AGatewayThatClosesAfter407GetsCredentialsOnTheNextConnection) {
    auto closingGateway = [this](SSL *ssl) {
        if (SSL_accept(ssl) != 1) return;
        std::string request = peerReadHeader(ssl);
        requests.push_back(request);
        if (request.find(ALICE_AUTHORIZATION) != std::string::npos) {
            peerWrite(ssl, "HTTP/1.0 200 Connection established\r\n\r\n");
            peerRead(ssl, 1);
            return;
        }
        if (request.find("Proxy-Authorization") != std::string::npos) {
            peerWrite(ssl, "HTTP/1.0 401 Unauthorized\r\nConnection: close\r\n\r\n");
            SSL_shutdown(ssl);
            return;
        }
        peerWrite(ssl, "HTTP/1.0 407 Proxy Authentication Required\r\n"
                       "Proxy-Authenticate: Basic realm=\"relay\"\r\nConnection: close\r\n\r\n");
        SSL_shutdown(ssl);
    };
    {
        TlsPeer peer(server, closingGateway);
        attach(peer);
        EXPECT_EQ(connectTo("dest.example", 443), VARNEX_RELAY_CREDENTIALS_NEXT);
        EXPECT_EQ(prompt.calls, 0);
        tk.sessionFree(&session);
    }
    {
        TlsPeer peer(server, closingGateway);
        attach(peer);
        EXPECT_EQ(connectTo("dest.example", 443), 0);
        EXPECT_EQ(prompt.calls, 1);
        tk.sessionFree(&session);
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find(ALICE_AUTHORIZATION), std::string::npos);
    // Refused credentials, and a cancelled prompt, are told apart from a retry.
    struct Case { std::u16string password; int32_t result; int32_t want; } cases[] = {
        {u"wrong", 2, VARNEX_RELAY_CREDENTIALS_REFUSED},
        {u"s3cret", 0, VARNEX_RELAY_CREDENTIALS_REFUSED},
        {u"s3cret", -1, VARNEX_RELAY_CREDENTIALS_REFUSED},  // no dialog, or no memory for it
    };
    for (const Case &c : cases) {
        prompt.password = c.password;
        prompt.result = c.result;
        TlsPeer peer(server, closingGateway);
        attach(peer);
        EXPECT_EQ(connectTo("dest.example", 443), c.want);
        tk.sessionFree(&session);
    }
}

}  // namespace
