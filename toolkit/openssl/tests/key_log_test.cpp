// SSLKEYLOGFILE: the secrets of every session of a context made while it
// names a file, appended in the key-log format.
#include <fcntl.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// What stands at the path before the context is made.
struct Existing {
    const char *name;
    std::function<void(const std::string &path, const std::string &folder)> make;
    bool written;
    bool needsRoot;
};

void makeFile(const std::string &path, mode_t mode, const char *text = "an earlier line\n") {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

TEST_F(KeyLogTest, OnlyTheUsersOwnFileThatNobodyElseReadsIsWritten) {
    const Existing cases[] = {
        {"nothing: created", [](const std::string &, const std::string &) {}, true, false},
        {"the user's own 0600 file: appended",
         [](const std::string &path, const std::string &) { makeFile(path, 0600); }, true, false},
        {"a 0644 file", [](const std::string &path, const std::string &) { makeFile(path, 0644); },
         false, false},
        {"a 0640 file", [](const std::string &path, const std::string &) { makeFile(path, 0640); },
         false, false},
        // The link leads to a file that would be taken if named itself.
        {"a symbolic link",
         [](const std::string &path, const std::string &folder) {
             makeFile(folder + "/target", 0600);
             symlink((folder + "/target").c_str(), path.c_str());
         }, false, false},
        {"a FIFO, refused without waiting for a reader",
         [](const std::string &path, const std::string &) { mkfifo(path.c_str(), 0600); }, false,
         false},
        {"another user's 0600 file",
         [](const std::string &path, const std::string &) {
             makeFile(path, 0600);
             if (chown(path.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown to nobody";
         }, false, true},
    };
    for (const Existing &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            printf("skipped \"%s\": only root can make another user's file\n", c.name);
            continue;
        }
        TempDirectory folder;
        std::string path = folder.path + "/keys.log";
        c.make(path, folder.path);
        struct stat was {};
        lstat(path.c_str(), &was);
        bool fifo = S_ISFIFO(was.st_mode);  // never read here: that would wait for a writer
        std::string before = fifo ? "" : fileText(path);

        ToolkitContext logging = loggingContext(path);
        std::string serverKeys;
        EXPECT_EQ(handshakeOn(logging, 0, &serverKeys), 0);
        tk.contextFree(logging);

        struct stat now {};
        ASSERT_EQ(lstat(path.c_str(), &now), 0);
        if (c.written) {
            std::string after = fileText(path);
            ASSERT_EQ(after.compare(0, before.size(), before), 0);
            EXPECT_EQ(linesOf(after.substr(before.size())), linesOf(serverKeys));
            EXPECT_EQ(now.st_mode & 0777, 0600u);
        } else {
            EXPECT_EQ(now.st_size, was.st_size);
            EXPECT_EQ(now.st_mode, was.st_mode);
            if (!fifo) {
                EXPECT_EQ(fileText(path), before);  // through a link: its target's
            }
        }
    }
}

// Every refusal but the first is silent: a host that keeps connecting is not
// flooded with the same line.  In a process of its own, which has not warned yet.
TEST_F(KeyLogTest, ARefusedFileIsWarnedAboutOnceAProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int warnings = 0;
            {
                TempDirectory folder;
                std::string warned = folder.path + "/stderr";
                int saved = dup(2);
                int capture = open(warned.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(capture, 2);
                for (const char *name : {"/open.log", "/also-open.log"}) {
                    makeFile(folder.path + name, 0644);
                    ToolkitContext logging = loggingContext(folder.path + name);
                    std::string ignored;
                    handshakeOn(logging, 0, &ignored);
                    handshakeOn(logging, 0, &ignored);
                    tk.contextFree(logging);
                }
                dup2(saved, 2);
                std::istringstream lines(fileText(warned));
                for (std::string line; std::getline(lines, line);)
                    if (line.find("SSLKEYLOGFILE") != std::string::npos) warnings++;
            }
            // _exit runs no destructor: the fixture's folder goes now.
            std::filesystem::remove_all(directory.path);
            _exit(warnings);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(KeyLogTest, AFileThatCannotBeWrittenNeverFailsTheHandshake) {
    ToolkitContext logging = loggingContext(directory.path + "/no-such-folder/keys.log");
    ASSERT_NE(logging, 0u);
    std::string ignored;
    EXPECT_EQ(handshakeOn(logging, 0, &ignored), 0);
    tk.contextFree(logging);
}

}  // namespace
