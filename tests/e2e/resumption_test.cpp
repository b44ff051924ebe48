// Session resumption through the host's upper interface against openssl
// s_server and nginx: the second connection resumes where the server lets it,
// never across another expected name or after SSLSetCAs, a session whose
// handshake failed is forgotten, and a server that refuses or forgot the
// session gets a full handshake the host never notices.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_fixture.h"
#include "varnex_b.h"

namespace {

const std::string REQUEST = "GET / HTTP/1.1\r\nHost: server.test\r\nConnection: close\r\n\r\n";
const std::string PAGE = "resumed or not, the same page";

// One connection: handshake, the request and the whole answer when there is
// a request, close.  1 resumed, 0 full handshake, -1 failed (or the answer
// was not the page).
int connectOnce(const char *name, uint16_t port, bool request = false) {
    SocketHandle handle = SOCKET_NONE;
    int outcome = openTls(name, port, &handle) == 0 ? varnexLastHandshakeResumed() : -1;
    if (outcome >= 0 && request) {
        bool ended = false;
        std::string answer;
        if (sendAll(handle, REQUEST)) answer = receive(handle, SIZE_MAX, &ended);
        if (answer.find(PAGE) == std::string::npos) outcome = -1;
    }
    world().tls.close(handle);
    return outcome;
}

class Resumption : public ::testing::Test {
protected:
    void SetUp() override {
        world();
        setGateway("!", 0);
        ASSERT_EQ(SSLSetCommonName("server.test"), 0);
    }
    void TearDown() override { SSLSetProtocolVersion(1); }
};

struct ServerCase {
    std::vector<std::string> options;
    bool resumes;
};

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST_F(Resumption, OpensslServerResumesWhereItAllows) {
    const ServerCase cases[] = {
        {{"-tls1_3"}, true},                          // TLS 1.3 tickets
        {{"-tls1_2"}, true},                          // TLS 1.2 tickets
        {{"-tls1_2", "-no_ticket"}, true},            // TLS 1.2 session IDs
        {{"-tls1_3", "-num_tickets", "0"}, false},    // no tickets at all
        {{"-tls1_2", "-no_ticket", "-no_cache"}, false},
    };
    for (const ServerCase &c : cases) {
        std::string label;
        for (const std::string &option : c.options) label += option + " ";
        SCOPED_TRACE(label);
        uint16_t port = freePort();
        auto server = startTlsServer(port, world().serverCert, world().serverKey, c.options);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(connectOnce("server.test", port), 0);
        EXPECT_EQ(connectOnce("server.test", port), c.resumes ? 1 : 0);
        EXPECT_EQ(connectOnce("server.test", port), c.resumes ? 1 : 0);
        // s_server ends its account of each connection with the renegotiation line.
        for (int waited = 0; count(server->log(), "Secure Renegotiation") < 3 && waited < 60000;
             waited += 10)
            usleep(10 * 1000);
        EXPECT_EQ(count(server->log(), "Reused session-id"), c.resumes ? 2u : 0u) << server->log();
    }
}

TEST_F(Resumption, NeverAcrossAnotherExpectedNameNorAfterSetCAs) {
    uint16_t port = freePort();
    // The certificate carries both names.
    auto server = startTlsServer(port, world().relayPem, world().relayPem, {"-tls1_3"});
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(connectOnce("server.test", port), 0);
    ASSERT_EQ(SSLSetCommonName("relay.test"), 0);
    EXPECT_EQ(connectOnce("relay.test", port), 0);
    ASSERT_EQ(SSLSetCommonName("server.test"), 0);
    EXPECT_EQ(connectOnce("server.test", port), 1);
    ASSERT_EQ(SSLSetCAs((uintptr_t)world().caFile.c_str(), 0), 0);  // the same file again
    EXPECT_EQ(connectOnce("server.test", port), 0);
    EXPECT_EQ(connectOnce("server.test", port), 1);
}

// A restarted s_server has new ticket keys: the ticket offered is refused.
TEST_F(Resumption, AServerThatForgotTheSessionGetsAFullHandshake) {
    uint16_t port = freePort();
    auto server = startTlsServer(port, world().serverCert, world().serverKey, {"-tls1_3"});
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(connectOnce("server.test", port), 0);
    EXPECT_EQ(connectOnce("server.test", port), 1);
    server.reset();
    server = startTlsServer(port, world().serverCert, world().serverKey, {"-tls1_3"});
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(connectOnce("server.test", port), 0);
    EXPECT_EQ(connectOnce("server.test", port), 1);
}

// Through a relay gateway (stunnel in front of tinyproxy) the TLS session is
// with the gateway: it resumes whatever destination the gateway is asked for.
TEST_F(Resumption, ARelayGatewaysSessionServesEveryDestination) {
    if (world().destinationName.empty()) GTEST_SKIP() << "no /etc/hosts name for 127.0.0.1";
    auto answerOneLine = [](int fd) {
        const char answer[] = "HTTP/1.0 200 OK\r\n\r\nresumed or not, the same page\n";
        char request[512];
        if (read(fd, request, sizeof request) > 0 && write(fd, answer, sizeof answer - 1) < 0) {}
    };
    TcpServer first(answerOneLine), second(answerOneLine);
    auto relay = startRelay();
    ASSERT_NE(relay, nullptr);
    setGateway("relay.test", relay->gatewayPort);  // also the expected certificate name
    const char *destination = world().destinationName.c_str();
    EXPECT_EQ(connectOnce(destination, first.port(), true), 0);
    EXPECT_EQ(connectOnce(destination, second.port(), true), 1);
    EXPECT_EQ(connectOnce(destination, first.port(), true), 1);
}

// --- nginx ---------------------------------------------------------------------

// nginx in the foreground, one process, its configuration, pid, logs and
// temporary files in a folder of the build tree; the access log says for
// each request whether the server resumed ("r") or not (".").
struct Nginx {
    std::string folder;
    std::unique_ptr<ChildProcess> process;
    std::string accessLog() const {
        std::ifstream file(folder + "/access.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

std::unique_ptr<Nginx> startNginx(const std::string &tag, uint16_t port, const std::string &tls) {
    auto nginx = std::make_unique<Nginx>();
    nginx->folder = std::filesystem::current_path().string() + "/nginx-" + tag;
    std::filesystem::remove_all(nginx->folder);  // the logs of an earlier run
    std::filesystem::create_directories(nginx->folder + "/temporary");
    const std::string &f = nginx->folder;
    std::ofstream(f + "/nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << "pid " << f << "/nginx.pid;\nerror_log " << f << "/error.log info;\n"
        << "events { worker_connections 64; }\nhttp {\n"
        << "  log_format resumption '$ssl_protocol $ssl_session_reused';\n"
        << "  access_log " << f << "/access.log resumption;\n"
        << "  client_body_temp_path " << f << "/temporary/body;\n"
        << "  proxy_temp_path " << f << "/temporary/proxy;\n"
        << "  fastcgi_temp_path " << f << "/temporary/fastcgi;\n"
        << "  uwsgi_temp_path " << f << "/temporary/uwsgi;\n"
        << "  scgi_temp_path " << f << "/temporary/scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
        << "    ssl_certificate " << world().serverCert << ";\n"
        << "    ssl_certificate_key " << world().serverKey << ";\n"
        << tls << "    location / { return 200 \"" << PAGE << "\\n\"; }\n  }\n}\n";
    std::string program = findProgram("nginx");
    if (program.empty()) return nullptr;
    nginx->process = std::make_unique<ChildProcess>(
        std::vector<std::string>{program, "-p", f, "-e", f + "/error.log", "-c", f + "/nginx.conf"},
        f + "/output.log");
    if (!waitForPort(port)) return nullptr;
    return nginx;
}

struct NginxCase {
    const char *tag;
    const char *tls;  // the server block's TLS lines
    bool resumes;
};

TEST_F(Resumption, NginxResumesWhereItAllows) {
    const NginxCase cases[] = {
        {"tls13-tickets", "ssl_protocols TLSv1.3;\nssl_session_tickets on;\n", true},
        {"tls12-tickets", "ssl_protocols TLSv1.2;\nssl_session_tickets on;\nssl_session_cache off;\n", true},
        {"tls12-cache", "ssl_protocols TLSv1.2;\nssl_session_tickets off;\n"
                        "ssl_session_cache shared:resumption:1m;\n", true},
        {"tls12-neither", "ssl_protocols TLSv1.2;\nssl_session_tickets off;\nssl_session_cache off;\n",
         false},
        {"tls13-neither", "ssl_protocols TLSv1.3;\nssl_session_tickets off;\nssl_session_cache off;\n",
         false},
    };
    for (const NginxCase &c : cases) {
        SCOPED_TRACE(c.tag);
        uint16_t port = freePort();
        auto nginx = startNginx(c.tag, port, c.tls);
        ASSERT_NE(nginx, nullptr);
        EXPECT_EQ(connectOnce("server.test", port, true), 0);
        EXPECT_EQ(connectOnce("server.test", port, true), c.resumes ? 1 : 0);
        EXPECT_EQ(connectOnce("server.test", port, true), c.resumes ? 1 : 0);
        std::string log = nginx->accessLog();
        EXPECT_EQ(count(log, " r\n"), c.resumes ? 2u : 0u) << log;
        EXPECT_EQ(count(log, " .\n"), c.resumes ? 1u : 3u) << log;
    }
}

// Accepts one connection on the port, reads what the client sends first (its
// hello) and closes: a handshake that fails after the client's offer.
void failOneHandshake(uint16_t port) {
    int listener = listenOnLoopback(port, 1);
    ASSERT_GE(listener, 0);
    std::thread cut([listener] {
        int connection = accept(listener, nullptr, nullptr);
        char hello[4096];
        if (connection >= 0 && recv(connection, hello, sizeof hello, 0) > 0) close(connection);
    });
    EXPECT_EQ(connectOnce("server.test", port, true), -1);
    cut.join();
    close(listener);
}

// nginx keeps its ticket key in a file, so a session outlives a restart;
// what the failed handshake offered is forgotten.
TEST_F(Resumption, ASessionWhoseHandshakeFailedIsForgotten) {
    uint16_t port = freePort();
    std::string keyFolder = std::filesystem::current_path().string() + "/nginx-ticket-key-file";
    std::filesystem::create_directories(keyFolder);
    std::string keyFile = keyFolder + "/ticket.key";
    std::ofstream(keyFile) << std::string(80, 'k');
    std::string tls = "ssl_protocols TLSv1.3;\nssl_session_ticket_key " + keyFile + ";\n";
    auto nginx = startNginx("ticket-key", port, tls);
    ASSERT_NE(nginx, nullptr);
    EXPECT_EQ(connectOnce("server.test", port, true), 0);
    nginx.reset();
    nginx = startNginx("ticket-key", port, tls);
    ASSERT_NE(nginx, nullptr);
    EXPECT_EQ(connectOnce("server.test", port, true), 1);  // across the restart
    nginx.reset();
    failOneHandshake(port);
    nginx = startNginx("ticket-key", port, tls);
    ASSERT_NE(nginx, nullptr);
    EXPECT_EQ(connectOnce("server.test", port, true), 0);
    EXPECT_EQ(connectOnce("server.test", port, true), 1);
}

}  // namespace
