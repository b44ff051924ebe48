// Key-exchange groups under a system OpenSSL configuration that lists P-384
// first: each suite group names its own groups, so the client's first hello
// carries the share a server preferring X25519 takes, and no handshake pays
// for a HelloRetryRequest.
//
// The configuration is read once, when OpenSSL initialises, so the cases run
// in a child process of this test binary started with OPENSSL_CONF naming a
// file written here.
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

#include "toolkit_fixture.h"

namespace {

const char UNDER_FILE_MARK[] = "BRENVALE_TEST_UNDER_P384_FIRST";

const char P384_FIRST[] =
    "openssl_conf = init\n"
    "[init]\n"
    "ssl_conf = ssl\n"
    "[ssl]\n"
    "system_default = system_default\n"
    "[system_default]\n"
    "Groups = P-384:P-521:P-256:X25519\n";

// Counts the ClientHellos a server connection received: a second one is the
// answer to a HelloRetryRequest.
void countClientHellos(int writing, int, int contentType, const void *message, size_t length,
                       SSL *, void *count) {
    const unsigned char *bytes = (const unsigned char *)message;
    if (!writing && contentType == SSL3_RT_HANDSHAKE && length > 0 &&
        bytes[0] == SSL3_MT_CLIENT_HELLO)
        ++*(int *)count;
}

struct GroupCase {
    const char *suites;
    const char *serverGroups;
    std::vector<int> offered;  // as the server sees the client's groups, in order
};

// One handshake against a server taking only serverGroups, driven by
// clientHandshake over the client's end; what the server saw.
struct ServerSaw {
    int hellos = 0;
    std::vector<int> offered;  // the client's groups, in its order
};

class UnderP384First : public ToolkitTest {
protected:
    ServerSaw meet(const char *serverGroups, const std::function<void(int)> &clientHandshake) {
        ServerSaw saw;
        TlsPeer peer(server, [&](SSL *ssl) {
            SSL_set1_groups_list(ssl, serverGroups);
            SSL_set_msg_callback(ssl, countClientHellos);
            SSL_set_msg_callback_arg(ssl, &saw.hellos);
            if (SSL_accept(ssl) != 1) return;
            saw.offered.resize((size_t)SSL_get1_groups(ssl, nullptr));
            SSL_get1_groups(ssl, saw.offered.data());
        });
        clientHandshake(peer.clientFd());
        return saw;
    }
};

TEST_F(UnderP384First, EachSuiteGroupOffersItsOwnGroupsWithoutARetry) {
    const char *ranFile = getenv(UNDER_FILE_MARK);
    if (ranFile == nullptr)
        GTEST_SKIP() << "run by SystemGroups.AHandshakeNeverPaysForAHelloRetry under its own file";
    // The file is in force: a client of the engine's own that names no
    // groups pays for the retry.
    ServerSaw engineDefault = meet("X25519", [](int fd) {
        SSL_CTX *plain = SSL_CTX_new(TLS_client_method());
        SSL *client = SSL_new(plain);
        SSL_set_fd(client, fd);
        EXPECT_EQ(SSL_connect(client), 1);
        SSL_free(client);
        SSL_CTX_free(plain);
    });
    EXPECT_EQ(engineDefault.hellos, 2);

    const GroupCase cases[] = {
        {"COM", "X25519", {NID_X25519, NID_X9_62_prime256v1, NID_secp384r1}},
        {"ALL", "X25519",
         {NID_X25519, NID_X9_62_prime256v1, NID_secp384r1, NID_X448, NID_secp521r1}},
        // GOV keeps the NIST curves alone.
        {"GOV", "P-256", {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}},
    };
    for (const GroupCase &c : cases) {
        SCOPED_TRACE(c.suites);
        ASSERT_EQ(tk.setCipherSuites(context, c.suites), 0);
        ServerSaw saw = meet(c.serverGroups, [&](int fd) {
            io = ClientIo{};
            io.fd = fd;
            ASSERT_EQ(tk.sessionCreate(&session), 0);
            ASSERT_EQ(tk.sessionAttach(session, context), 0);
            EXPECT_EQ(handshake(), 0);
            tk.sessionFree(&session);
        });
        EXPECT_EQ(saw.hellos, 1);
        EXPECT_EQ(saw.offered, c.offered);
    }
    // Tells the parent the cases ran (a filter matching nothing also exits 0).
    std::ofstream(ranFile) << "ran";
}

// Runs the cases above in a child whose OpenSSL reads a file listing P-384 first.
TEST(SystemGroups, AHandshakeNeverPaysForAHelloRetry) {
    TempDirectory directory;
    std::string file = directory.write("openssl.cnf", P384_FIRST);
    std::string ranFile = directory.path + "/ran";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("OPENSSL_CONF", file.c_str(), 1);
        setenv(UNDER_FILE_MARK, ranFile.c_str(), 1);
        execl("/proc/self/exe", "varnex_b_tests",
              "--gtest_filter=UnderP384First.EachSuiteGroupOffersItsOwnGroupsWithoutARetry",
              (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(access(ranFile.c_str(), F_OK), 0) << "the cases did not run in the child";
}

}  // namespace
