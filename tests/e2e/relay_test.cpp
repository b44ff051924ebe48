// Through a relay gateway (stunnel terminating TLS in front of tinyproxy), in
// the relay and the "*" modes, with and without proxy authentication.
#include <unistd.h>

#include "brenvale_posix.h"
#include "e2e_fixture.h"
#include "password_scrambler.h"

namespace {

// The destination: a plain server that answers one line.
void answerOneLine(int fd) {
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(fd, &c, 1) == 1) line += c;
    std::string answer = "destination got " + line;
    if (write(fd, answer.data(), answer.size()) < 0) {}
}

class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        if (world().destinationName.empty())
            GTEST_SKIP() << "no /etc/hosts name for 127.0.0.1 besides localhost and this host";
        world().lowerLookups.clear();
    }
    void TearDown() override {
        if (handle != SOCKET_NONE) world().tls.close(handle);
        SSLSetCredentials("", "");
    }
    // Connects to the destination, sends a line, returns the answer.
    std::string exchange(uint16_t destinationPort) {
        int32_t code = openTls(world().destinationName.c_str(), destinationPort, &handle);
        EXPECT_EQ(code, 0);
        if (code != 0) return "";
        EXPECT_TRUE(sendAll(handle, "hello\n"));
        bool ended = false;
        std::string answer = receive(handle, 1 << 20, &ended);
        EXPECT_TRUE(ended);
        return answer;
    }
    static void setCredentials(const char *user, const char *password) {
        char scrambled[256];
        ASSERT_GT(scrambleHostPassword((const uint8_t *)password, (uint32_t)strlen(password),
                                       scrambled, sizeof scrambled), 0);
        SSLSetCredentials(user, scrambled);
    }
    SocketHandle handle = SOCKET_NONE;
};

TEST_F(Relay, TheDestinationNameReachesTheGatewayNotTheHostsLookup) {
    TcpServer destination(answerOneLine);
    auto relay = startRelay();
    ASSERT_NE(relay, nullptr);
    setGateway("relay.test", relay->gatewayPort);  // also the expected certificate name
    EXPECT_EQ(exchange(destination.port()), "destination got hello\n");
    for (const std::string &name : world().lowerLookups) EXPECT_NE(name, world().destinationName);
    EXPECT_EQ(world().lowerLookups, std::vector<std::string>{"relay.test"});
    EXPECT_NE(relay->proxyLog().find(world().destinationName), std::string::npos) << relay->proxyLog();
}

// "*": the lower connection goes to the destination's own address on the
// gateway port, where the same gateway runs.
TEST_F(Relay, StarModeConnectsToTheDestinationOnTheGatewayPort) {
    TcpServer destination(answerOneLine);
    auto relay = startRelay();
    ASSERT_NE(relay, nullptr);
    setGateway("*", relay->gatewayPort);
    ASSERT_EQ(SSLSetCommonName("relay.test"), 0);
    EXPECT_EQ(exchange(destination.port()), "destination got hello\n");
    EXPECT_EQ(world().lowerLookups, std::vector<std::string>{world().destinationName});
    EXPECT_NE(relay->proxyLog().find(world().destinationName), std::string::npos);
}

TEST_F(Relay, StoredCredentialsAnswerTheGatewayAndWrongOnesFailClearly) {
    TcpServer destination(answerOneLine);
    auto relay = startRelay("alice", "s3cret");
    ASSERT_NE(relay, nullptr);
    setGateway("relay.test", relay->gatewayPort);
    setCredentials("alice", "s3cret");
    // tinyproxy answers 407 and closes: connect again, credentials go at once.
    EXPECT_EQ(openTls(world().destinationName.c_str(), destination.port(), &handle),
              ERR_TOOLKIT_BASE + 62);
    world().tls.close(handle);
    handle = SOCKET_NONE;
    EXPECT_EQ(exchange(destination.port()), "destination got hello\n");
    world().tls.close(handle);
    handle = SOCKET_NONE;

    // Refused credentials are sent once, and the next connection asks for the
    // password in the dialog, which shows with the user name filled in.
    setCredentials("alice", "wrong");
    EXPECT_EQ(openTls(world().destinationName.c_str(), destination.port(), &handle),
              ERR_TOOLKIT_BASE + 69);
    world().tls.close(handle);
    handle = SOCKET_NONE;
    ASSERT_EQ(posixScriptDialogInput("", 0), 0);  // no one answers: no credentials, nothing sent
    EXPECT_EQ(openTls(world().destinationName.c_str(), destination.port(), &handle),
              ERR_TOOLKIT_BASE + 63);
    world().tls.close(handle);
    handle = SOCKET_NONE;
    const char typed[] = "\rs3cret\r";  // keeps the user name, types the password
    ASSERT_EQ(posixScriptDialogInput(typed, sizeof typed - 1), 0);
    EXPECT_EQ(exchange(destination.port()), "destination got hello\n");
    char transcript[4096];
    posixDialogTranscript(transcript, sizeof transcript);
    posixScriptDialogInput(nullptr, 0);
    std::string shown = transcript;
    EXPECT_NE(shown.find("relay.test:" + std::to_string(relay->gatewayPort) +
                         " asks for a user name and password"), std::string::npos) << shown;
    EXPECT_NE(shown.find("alice"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("wrong"), std::string::npos) << shown;
}

}  // namespace
