// The relay gateway: whole exchanges with an in-process gateway that answers
// CONNECT as scripted.
#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <map>
#include <regex>
#include <vector>

#include "toolkit_fixture.h"

namespace {

// The test's credential prompt, as the library's behaves: a request that
// may come from the store (kind 1) is answered from it silently when it holds
// both; otherwise a dialog is shown, which ends with `result` and on OK
// answers what was typed and writes it into the store.  Records what it was
// asked.
struct PromptScript {
    std::u16string storeUser = u"alice";
    std::u16string storePassword = u"s3cret";
    std::u16string user = u"alice";  // typed in the dialog
    std::u16string password = u"s3cret";
    int32_t result = 2;
    int calls = 0;
    std::vector<int32_t> passwordKinds;  // 1: the store may answer; 5: the dialog asks
    std::vector<std::string> messages;
};
PromptScript prompt;

std::string narrow(const WideChar *text) {
    std::string out;
    for (; text != nullptr && *text != 0; text++) out += (char)*text;
    return out;
}

void answerItems(CredentialItem *items, const std::u16string &user, const std::u16string &password,
                 AnswerAllocatorFn allocate) {
    const std::u16string *texts[] = {&user, &password};
    for (uint32_t i = 0; i < 2; i++) {
        items[i].answer = allocate((uint32_t)texts[i]->size() + 1);
        memcpy(items[i].answer, texts[i]->c_str(), (texts[i]->size() + 1) * 2);
    }
}

int32_t BV_CALL scriptedPrompt(const WideChar *message, uint32_t count, CredentialItem *items,
                               AnswerAllocatorFn allocate) {
    prompt.calls++;
    prompt.messages.push_back(narrow(message));
    if (count != 2 || items[0].kind != CRED_USER_NAME) return -1;
    prompt.passwordKinds.push_back(items[1].kind);
    if (items[1].kind == CRED_PASSWORD && !prompt.storeUser.empty() && !prompt.storePassword.empty()) {
        answerItems(items, prompt.storeUser, prompt.storePassword, allocate);
        return 2;
    }
    if (prompt.result <= 0) return prompt.result;
    answerItems(items, prompt.user, prompt.password, allocate);
    prompt.storeUser = prompt.user;
    prompt.storePassword = prompt.password;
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
    int32_t connectTo(const char *host, uint32_t port, uint32_t gatewayPort = 8443) {
        tk.setPeerAddress(session, 0x7f000001, gatewayPort);
        return tk.handshakeToDestination(session, testNetRead, testNetWrite, io.record(), host, port);
    }
    // A gateway that wants alice's credentials: 407 to a request without
    // any, 401 and the connection closed to wrong ones, 200 to hers.  After a
    // 407 it keeps the connection open, or closes it as tinyproxy does.
    std::function<void(SSL *)> authenticatingGateway(bool keepsConnection) {
        return [this, keepsConnection](SSL *ssl) {
            if (SSL_accept(ssl) != 1) return;
            for (int exchange = 0; exchange < 2; exchange++) {
                std::string request = peerReadHeader(ssl);
                if (request.empty()) return;
                requests.push_back(request);
                if (request.find(ALICE_AUTHORIZATION) != std::string::npos) {
                    peerWrite(ssl, "HTTP/1.1 200 Connection established\r\n\r\n");
                    peerRead(ssl, 1);
                    return;
                }
                if (request.find("Proxy-Authorization") != std::string::npos) {
                    peerWrite(ssl, "HTTP/1.0 401 Unauthorized\r\nConnection: close\r\n\r\n");
                    SSL_shutdown(ssl);
                    return;
                }
                peerWrite(ssl, std::string("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                           "Proxy-Authenticate: Basic realm=\"relay\"\r\n") +
                                   (keepsConnection ? "Content-Length: 0\r\n\r\n"
                                                    : "Connection: close\r\n\r\n"));
                if (!keepsConnection) {
                    SSL_shutdown(ssl);
                    return;
                }
            }
        };
    }
    // One connection through a fresh gateway on its own session.
    int32_t connectThrough(const std::function<void(SSL *)> &gateway, uint32_t gatewayPort = 8443) {
        TlsPeer peer(server, gateway);
        attach(peer);
        int32_t status = connectTo("dest.example", 443, gatewayPort);
        tk.sessionFree(&session);
        return status;
    }
    // A context as the fixture makes it, with nothing remembered of gateways.
    void freshContext() {
        tk.contextFree(context);
        context = tk.contextCreate();
        ASSERT_NE(context, 0u);
        ASSERT_EQ(tk.setCAs(context, 0, (ToolkitValue)caFile.c_str()), 0);
        tk.setNameCheck(context, compareNames, expected);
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
    const char *reason;  // what the failure reason says
};

TEST_F(RelayTest, AnswersOtherThanSuccessFailWithTheirStatus) {
    const Refusal cases[] = {
        {"HTTP/1.1 403 Forbidden\r\n\r\n", VARNEX_RELAY_REFUSED, "answered 403"},
        {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", VARNEX_RELAY_REFUSED,
         "answered 502"},
        {"HTTP/1.1 407 Digest only\r\nProxy-Authenticate: Digest realm=\"x\"\r\n\r\n",
         VARNEX_RELAY_REFUSED, "authentication by Digest; only Basic"},
        {"HTTP/1.1 407 Not Basic\r\nProxy-Authenticate: Negotiate abc==, Digest realm=\"a basic realm\"\r\n"
         "Proxy-Authenticate: NTLM\r\n\r\n",
         VARNEX_RELAY_REFUSED, "authentication by Negotiate, Digest, NTLM; only Basic"},
        {"HTTP/1.1 407 Nothing\r\n\r\n", VARNEX_RELAY_REFUSED, "offers no authentication scheme"},
        {"HTTP/1.1 2000 OK\r\n\r\n", VARNEX_RELAY_BAD_ANSWER, ""},
        {"SSH-2.0-OpenSSH\r\n\r\n", VARNEX_RELAY_BAD_ANSWER, ""},
        {"HTTP/1.1 200 OK\r\n", VARNEX_RELAY_BAD_ANSWER, ""},  // the gateway ends before the blank line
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
        EXPECT_NE(std::string(varnexLastFailureReason()).find(c.reason), std::string::npos)
            << varnexLastFailureReason();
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
// gateway, and the next handshake through it sends credentials at once.  Once
// the gateway refuses credentials, they are never sent again unasked: the next
// connection finds them still in the store (kind 1, not sent) and asks for
// the password in the dialog (kind 5).
TEST_F(RelayTest, RefusedCredentialsAreAskedForAfreshAndNeverReplayed) {
    auto closingGateway = authenticatingGateway(false);
    EXPECT_EQ(connectThrough(closingGateway), VARNEX_RELAY_CREDENTIALS_NEXT);
    EXPECT_EQ(prompt.calls, 0);
    EXPECT_EQ(connectThrough(closingGateway), 0);  // the first gateway that asks: the store
    prompt.storePassword = u"wrong";                // the host stores another password
    EXPECT_EQ(connectThrough(closingGateway), VARNEX_RELAY_CREDENTIALS_REFUSED);
    EXPECT_NE(std::string(varnexLastFailureReason()).find("server.test:8443 refused the credentials"),
              std::string::npos) << varnexLastFailureReason();
    prompt.result = -1;                             // no dialog can be shown: nothing is sent
    EXPECT_EQ(connectThrough(closingGateway), VARNEX_RELAY_NO_CREDENTIALS);
    prompt.result = 0;                              // the dialog cancelled
    EXPECT_EQ(connectThrough(closingGateway), VARNEX_RELAY_NO_CREDENTIALS);
    prompt.result = 2;
    prompt.password = u"s3cret";                    // typed afresh
    EXPECT_EQ(connectThrough(closingGateway), 0);
    EXPECT_EQ(connectThrough(closingGateway), 0);  // accepted again: the store answers

    EXPECT_EQ(prompt.passwordKinds, (std::vector<int32_t>{1, 1, 1, 5, 1, 5, 1, 5, 1}));
    for (const std::string &message : prompt.messages)
        EXPECT_EQ(message, "server.test:8443 asks for a user name and password");
    int wrongSent = 0;
    for (const std::string &request : requests)
        wrongSent += request.find("Proxy-Authorization") != std::string::npos &&
                     request.find(ALICE_AUTHORIZATION) == std::string::npos;
    EXPECT_EQ(wrongSent, 1);
    EXPECT_EQ(requests.size(), 5u);  // none while no credentials were given
}

// Only the gateway the stored credentials were last handed to (or, before
// any, the first that asks) is answered from the store; another port, another
// certificate name and any peer while the name check is removed are asked in
// the dialog, whose message names the peer.  For a verified peer the store is
// looked at first (kind 1), and what it holds is not sent while it is what
// another gateway was given.
TEST_F(RelayTest, StoredCredentialsAnswerOnlyTheGatewayTheyBelongTo) {
    const std::vector<int32_t> STORE{CRED_PASSWORD}, DIALOG{CRED_PASSWORD, CRED_PASSWORD_ASK};
    struct Ask {
        uint32_t port;
        const char *name;  // the expected name; null: the name check removed
        std::vector<int32_t> passwordKinds;
        const char *peer;
    } asks[] = {
        {8443, "server.test", STORE, "server.test:8443"},
        {9443, "server.test", DIALOG, "server.test:9443"},  // the gateway moved
        {8443, "alt.test", DIALOG, "alt.test:8443"},        // another certificate name
        {8443, "ALT.test", STORE, "alt.test:8443"},         // typed for it: its own now
        {8443, "server.test", DIALOG, "server.test:8443"},
        {8443, nullptr, {CRED_PASSWORD_ASK}, "127.0.0.1:8443"},
        {8443, "server.test", DIALOG, "server.test:8443"},  // typed for an unchecked peer
        {8443, "server.test", STORE, "server.test:8443"},
    };
    auto keepingGateway = authenticatingGateway(true);
    for (const Ask &ask : asks) {
        if (ask.name == nullptr) {
            tk.setNameCheck(context, nullptr, nullptr);
        } else {
            tk.setNameCheck(context, compareNames, expected);
            setExpected(ask.name);
        }
        prompt.passwordKinds.clear();
        prompt.messages.clear();
        EXPECT_EQ(connectThrough(keepingGateway, ask.port), 0) << ask.peer;
        EXPECT_EQ(prompt.passwordKinds, ask.passwordKinds) << ask.peer;
        for (const std::string &message : prompt.messages)
            EXPECT_EQ(message, std::string(ask.peer) + " asks for a user name and password");
    }
}

// The host stores new credentials after one gateway took the old ones: they
// belong to no gateway yet, so the first that asks gets them from the store,
// and the gateway that had the old ones is not sent them unasked.
TEST_F(RelayTest, CredentialsStoredAnewBelongToTheFirstGatewayThatAsks) {
    std::vector<std::string> sent;  // each Proxy-Authorization line a gateway received
    // A gateway asked before gets credentials with the first request.
    auto takingAnyCredentials = [&sent](SSL *ssl) {
        if (SSL_accept(ssl) != 1) return;
        std::string request = peerReadHeader(ssl);
        if (request.find("Proxy-Authorization: ") == std::string::npos) {
            peerWrite(ssl, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                           "Proxy-Authenticate: Basic realm=\"relay\"\r\nContent-Length: 0\r\n\r\n");
            request = peerReadHeader(ssl);
        }
        size_t line = request.find("Proxy-Authorization: ");
        if (line == std::string::npos) return;
        sent.push_back(request.substr(line, request.find("\r\n", line) + 2 - line));
        peerWrite(ssl, "HTTP/1.1 200 Connection established\r\n\r\n");
        peerRead(ssl, 1);
    };
    prompt.result = 0;  // a dialog, if one is shown, is cancelled
    struct Step {
        const char16_t *storeUser;  // set by the host before the step; null: unchanged
        const char16_t *storePassword;
        uint32_t gatewayPort;
        int32_t status;
        const char *sent;  // "": nothing
    } steps[] = {
        {nullptr, nullptr, 8443, 0, ALICE_AUTHORIZATION},
        // "bob:bob-password-B"
        {u"bob", u"bob-password-B", 9443, 0, "Proxy-Authorization: Basic Ym9iOmJvYi1wYXNzd29yZC1C\r\n"},
        {nullptr, nullptr, 8443, VARNEX_RELAY_NO_CREDENTIALS, ""},
        // "carol:c" stored anew, and the earlier gateway is the first to ask
        {u"carol", u"c", 8443, 0, "Proxy-Authorization: Basic Y2Fyb2w6Yw==\r\n"},
        {nullptr, nullptr, 9443, VARNEX_RELAY_NO_CREDENTIALS, ""},
    };
    for (const Step &step : steps) {
        if (step.storeUser != nullptr) {
            prompt.storeUser = step.storeUser;
            prompt.storePassword = step.storePassword;
        }
        sent.clear();
        EXPECT_EQ(connectThrough(takingAnyCredentials, step.gatewayPort), step.status)
            << step.gatewayPort << " " << step.sent;
        EXPECT_EQ(sent, step.sent[0] == 0 ? std::vector<std::string>{}
                                          : std::vector<std::string>{step.sent});
    }
}

// A gateway that wants Digest: it offers MD5 and SHA-256, checks each
// answer's response against alice's password for its current nonce, calls
// an answer to an older nonce stale, and keeps the connection after a 407.
struct DigestGateway {
    std::string nonce = "nonce-1";
    std::string password = "s3cret";
    std::vector<std::map<std::string, std::string>> answers;  // the parameters of each answer
    std::vector<std::string> requests;                       // every header received

    static std::map<std::string, std::string> parameters(const std::string &request) {
        std::map<std::string, std::string> found;
        size_t start = request.find("Proxy-Authorization: Digest ");
        if (start == std::string::npos) return found;
        std::string line = request.substr(start, request.find("\r\n", start) - start);
        std::regex parameter("(\\w+)=(\"([^\"]*)\"|([^,]*))");
        for (std::sregex_iterator it(line.begin(), line.end(), parameter), end; it != end; ++it)
            found[(*it)[1]] = (*it)[3].matched ? (*it)[3].str() : (*it)[4].str();
        return found;
    }
    bool responseIsRight(const std::map<std::string, std::string> &p) const {
        DigestChallenge challenge{};
        challenge.algorithm = p.at("algorithm") == "SHA-256" ? DIGEST_SHA256 : DIGEST_MD5;
        snprintf(challenge.realm, sizeof challenge.realm, "%s", p.at("realm").c_str());
        snprintf(challenge.nonce, sizeof challenge.nonce, "%s", p.at("nonce").c_str());
        DigestAnswer answer{p.at("username").c_str(), password.c_str(), "CONNECT",
                            p.at("uri").c_str(), (uint32_t)std::stoul(p.at("nc"), nullptr, 16), ""};
        snprintf(answer.clientNonce, sizeof answer.clientNonce, "%s", p.at("cnonce").c_str());
        char response[DIGEST_HEX_MAX + 1];
        return digestResponse(&challenge, &OPENSSL_DIGEST_ENGINE, &answer, response) &&
               p.at("response") == response;
    }
    std::string challenge(bool stale) const {
        std::string common = "realm=\"relay\", nonce=\"" + nonce + "\", qop=\"auth\"" +
                             (stale ? ", stale=true" : "");
        return "HTTP/1.1 407 Proxy Authentication Required\r\n"
               "Proxy-Authenticate: Digest " + common + ", algorithm=MD5\r\n"
               "Proxy-Authenticate: Digest " + common + ", algorithm=SHA-256\r\n"
               "Content-Length: 0\r\n\r\n";
    }
    std::function<void(SSL *)> script() {
        return [this](SSL *ssl) {
            if (SSL_accept(ssl) != 1) return;
            for (int exchange = 0; exchange < 3; exchange++) {
                std::string request = peerReadHeader(ssl);
                if (request.empty()) return;
                requests.push_back(request);
                std::map<std::string, std::string> p = parameters(request);
                if (!p.empty()) answers.push_back(p);
                bool fresh = !p.empty() && p["nonce"] == nonce;
                if (fresh && responseIsRight(p)) {
                    peerWrite(ssl, "HTTP/1.1 200 Connection established\r\n\r\n");
                    peerRead(ssl, 1);
                    return;
                }
                peerWrite(ssl, challenge(!p.empty() && !fresh));
            }
        };
    }
};

// The answer goes on the same connection; later connections answer the
// remembered nonce at once with the next count, a stale nonce is answered
// again with the new one, and a wrong password is refused like Basic's.
TEST_F(RelayTest, DigestIsAnsweredWithSha256AndItsNonceIsUsedAgain) {
    DigestGateway gateway;
    EXPECT_EQ(connectThrough(gateway.script()), 0);
    ASSERT_EQ(gateway.answers.size(), 1u);
    std::map<std::string, std::string> first = gateway.answers[0];
    EXPECT_EQ(first["username"], "alice");
    EXPECT_EQ(first["uri"], "dest.example:443");
    EXPECT_EQ(first["algorithm"], "SHA-256");
    EXPECT_EQ(first["qop"], "auth");
    EXPECT_EQ(first["nc"], "00000001");
    EXPECT_EQ(first["cnonce"].size(), 32u);

    EXPECT_EQ(connectThrough(gateway.script()), 0);
    ASSERT_EQ(gateway.answers.size(), 2u);
    EXPECT_EQ(gateway.answers[1]["nonce"], "nonce-1");
    EXPECT_EQ(gateway.answers[1]["nc"], "00000002");
    EXPECT_NE(gateway.answers[1]["cnonce"], first["cnonce"]);

    gateway.nonce = "nonce-2";
    EXPECT_EQ(connectThrough(gateway.script()), 0);
    ASSERT_EQ(gateway.answers.size(), 4u);
    EXPECT_EQ(gateway.answers[2]["nonce"], "nonce-1");
    EXPECT_EQ(gateway.answers[3]["nonce"], "nonce-2");
    EXPECT_EQ(gateway.answers[3]["nc"], "00000001");
    EXPECT_EQ(prompt.passwordKinds, (std::vector<int32_t>{1, 1, 1, 1}));

    gateway.password = "changed";
    EXPECT_EQ(connectThrough(gateway.script()), VARNEX_RELAY_CREDENTIALS_REFUSED);
    EXPECT_EQ(gateway.answers.size(), 5u);
    for (const auto &answer : gateway.answers)
        EXPECT_EQ(answer.count("opaque"), 0u);  // none was offered
}

// The host says it holds credentials for its gateway: they go as Basic with
// the first request, so a call is one connection, and only where a 407 would
// have sent them.  A gateway that wants Digest meets them with its challenge,
// which is no refusal and is answered on the same connection.
TEST_F(RelayTest, CredentialsTheHostHoldsGoWithTheFirstRequest) {
    DigestGateway digest;
    auto basicGateway = authenticatingGateway(false);  // 407 and closes, as tinyproxy
    struct Case {
        const char *what;
        bool held;         // the start option
        bool nameChecked;
        const char16_t *storePassword;
        bool wantsDigest;
        int32_t status;
        size_t requests;  // on the one connection
        const char *firstAuthorization;  // "": the first request carries none
    } cases[] = {
        {"held", true, true, u"s3cret", false, 0, 1, ALICE_AUTHORIZATION},
        {"not held", false, true, u"s3cret", false, VARNEX_RELAY_CREDENTIALS_NEXT, 1, ""},
        {"unchecked peer", true, false, u"s3cret", false, VARNEX_RELAY_CREDENTIALS_NEXT, 1, ""},
        // "alice:wrong"
        {"refused", true, true, u"wrong", false, VARNEX_RELAY_CREDENTIALS_REFUSED, 1,
         "Proxy-Authorization: Basic YWxpY2U6d3Jvbmc=\r\n"},
        {"digest", true, true, u"s3cret", true, 0, 2, ALICE_AUTHORIZATION},
    };
    for (const Case &c : cases) {
        freshContext();
        if (!c.nameChecked) tk.setNameCheck(context, nullptr, nullptr);
        ASSERT_EQ(tk.startOption(c.held ? VARNEX_START_CREDENTIALS_HELD : 0), 0);
        prompt = PromptScript{};
        prompt.storePassword = c.storePassword;
        prompt.result = 0;  // a dialog, if one is shown, is cancelled
        requests.clear();
        digest.requests.clear();
        EXPECT_EQ(connectThrough(c.wantsDigest ? digest.script() : basicGateway), c.status)
            << c.what;
        const std::vector<std::string> &seen = c.wantsDigest ? digest.requests : requests;
        ASSERT_EQ(seen.size(), c.requests) << c.what;
        size_t line = seen[0].find("Proxy-Authorization");
        std::string first = line == std::string::npos
                                ? ""
                                : seen[0].substr(line, seen[0].find("\r\n", line) + 2 - line);
        EXPECT_EQ(first, c.firstAuthorization) << c.what;
        if (c.wantsDigest) {
            EXPECT_NE(seen[1].find("Proxy-Authorization: Digest "), std::string::npos);
        }
        if (!c.nameChecked) {
            EXPECT_EQ(prompt.calls, 0);
        }
    }
}

// Credentials sent unasked and refused are not sent unasked again: the
// gateway's next 407 asks for them in the dialog.
TEST_F(RelayTest, UnaskedCredentialsOnceRefusedWaitForTheGatewayToAsk) {
    ASSERT_EQ(tk.startOption(VARNEX_START_CREDENTIALS_HELD), 0);
    prompt.storePassword = u"wrong";
    prompt.result = 0;
    auto gateway = authenticatingGateway(false);
    EXPECT_EQ(connectThrough(gateway), VARNEX_RELAY_CREDENTIALS_REFUSED);
    EXPECT_EQ(connectThrough(gateway), VARNEX_RELAY_CREDENTIALS_NEXT);
    EXPECT_EQ(connectThrough(gateway), VARNEX_RELAY_NO_CREDENTIALS);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].find("Proxy-Authorization"), std::string::npos);
    EXPECT_EQ(prompt.passwordKinds, (std::vector<int32_t>{1, 1, 5}));
}

// A gateway that closes after its 407: the next connection resumes the TLS
// session the first one made, and carries the credentials.
TEST_F(RelayTest, TheConnectionAfterAClosing407ResumesTheSession) {
    SSL_CTX *shared = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(shared, server.certificate);
    SSL_CTX_use_PrivateKey(shared, server.key);
    SSL_CTX_set_session_id_context(shared, (const unsigned char *)"t", 1);
    auto gateway = authenticatingGateway(false);
    std::vector<bool> resumed, serverReused;
    for (int connection = 0; connection < 2; connection++) {
        PeerOptions options;
        options.sharedContext = shared;
        std::atomic<bool> reused{false};
        int32_t status = 0;
        {
            TlsPeer peer(server, [&](SSL *ssl) {
                gateway(ssl);
                reused = SSL_session_reused(ssl) == 1;
            }, options);
            attach(peer);
            status = connectTo("dest.example", 443);
            resumed.push_back(varnexLastHandshakeResumed() == 1);
        }
        serverReused.push_back(reused);
        tk.sessionFree(&session);
        EXPECT_EQ(status, connection == 0 ? VARNEX_RELAY_CREDENTIALS_NEXT : 0);
    }
    SSL_CTX_free(shared);
    EXPECT_EQ(resumed, (std::vector<bool>{false, true}));
    EXPECT_EQ(serverReused, (std::vector<bool>{false, true}));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find(ALICE_AUTHORIZATION), std::string::npos);
}

}  // namespace
