// SSLKEYLOGFILE: the secrets of every session of a context made while it
// names a file, appended in the key-log format.
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "toolkit_fixture.h"

namespace {

std::set<std::string> linesOf(const std::string &text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class KeyLogTest : public ToolkitTest {
protected:
    // A context made while SSLKEYLOGFILE names path.
    ToolkitContext loggingContext(const std::string &path) {
        setenv("SSLKEYLOGFILE", path.c_str(), 1);
        ToolkitContext made = tk.contextCreate();
        unsetenv("SSLKEYLOGFILE");
        tk.setCAs(made, 0, (ToolkitValue)caFile.c_str());
        tk.setNameCheck(made, compareNames, expected);
        return made;
    }
    // One handshake on the given context; the server's secrets are appended
    // to serverKeys.
    int32_t handshakeOn(ToolkitContext on, int maxVersion, std::string *serverKeys) {
        PeerOptions options;
        options.maxVersion = maxVersion;
        options.keyLog = serverKeys;
        TlsPeer peer(server, [](SSL *ssl) { SSL_accept(ssl); }, options);
        io.fd = peer.clientFd();
        EXPECT_EQ(tk.sessionCreate(&session), 0);
        EXPECT_EQ(tk.sessionAttach(session, on), 0);
        int32_t status = handshake();
        tk.sessionFree(&session);
        return status;
    }
};

// The server derived the same secrets: the file holds the sessions' own,
// which is what decrypts a capture of them.
TEST_F(KeyLogTest, EverySessionsSecretsAreAppendedToAFileOnlyItsOwnerReads) {
    std::string path = directory.path + "/keys.log";
    mode_t previous = umask(0);  // the file's mode is the toolkit's, not the umask's
    ToolkitContext logging = loggingContext(path);
    std::string serverKeys;
    EXPECT_EQ(handshakeOn(logging, 0, &serverKeys), 0);
    EXPECT_EQ(handshakeOn(logging, TLS1_2_VERSION, &serverKeys), 0);
    umask(previous);

    std::string logged = fileText(path);
    EXPECT_EQ(linesOf(logged), linesOf(serverKeys));
    EXPECT_EQ(linesOf(logged).size(), 6u);  // five TLS 1.3 secrets, one TLS 1.2 master secret
    EXPECT_NE(logged.find("CLIENT_TRAFFIC_SECRET_0 "), std::string::npos);
    EXPECT_NE(logged.find("CLIENT_RANDOM "), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A context made without the variable logs nothing.
    std::string ignored;
    EXPECT_EQ(handshakeOn(context, 0, &ignored), 0);
    EXPECT_EQ(fileText(path), logged);
    tk.contextFree(logging);
}

TEST_F(KeyLogTest, AFileThatCannotBeWrittenNeverFailsTheHandshake) {
    ToolkitContext logging = loggingContext(directory.path + "/no-such-folder/keys.log");
    ASSERT_NE(logging, 0u);
    std::string ignored;
    EXPECT_EQ(handshakeOn(logging, 0, &ignored), 0);
    tk.contextFree(logging);
}

}  // namespace
