// The prompt on a real terminal: a pseudo-terminal where a person would sit,
// and a process without any terminal at all.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "prompt_test_support.h"

namespace {

// Runs the prompt in forked child processes, since a controlling terminal belongs to a process and
// its session. One child gets a pseudo-terminal, where the parent waits for each label, types an
// answer and afterwards checks what was echoed; the child sends its result back through a pipe.
// The other child leaves its terminal behind and reports through its exit status. Both tests call
// start() before the fork, so the child inherits that state.
class DialogTerminalTest : public PromptTest {
  protected:
    // The terminal, not a script, in the processes these tests fork.
    void SetUp() override {
        PromptTest::SetUp();
        posixScriptDialogInput(nullptr, 0);
    }
};

std::string narrow(const WideChar *text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) out.push_back((char)*text);
    return text == nullptr ? "<none>" : out;
}

// Reads the terminal until text has appeared; false on time-out or end.
bool readUntil(int master, std::string *seen, const std::string &text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen->find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Waiting in slices of 100 ms lets the loop check its deadline even when nothing arrives.
        struct pollfd waiting = {master, POLLIN, 0};
        if (poll(&waiting, 1, 100) != 1) continue;
        char buffer[512];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen->append(buffer, (size_t)got);
    }
    return true;
}

TEST_F(DialogTerminalTest, APersonAnswersInAPseudoTerminal) {
    start();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        CredentialItem items[] = {{CRED_USER_NAME, (const WideChar *)u"User name:", nullptr},
                                  {CRED_PASSWORD, (const WideChar *)u"Password:", nullptr}};
        int32_t result = ask(nullptr, 2, items);
        struct termios after;
        tcgetattr(STDIN_FILENO, &after);
        std::string out = std::to_string(result) + "|" + narrow(items[0].answer) + "|" +
                          narrow(items[1].answer) + "|" + userNameStore() + "|" + passwordStore() +
                          "|" + ((after.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON) ? "restored" : "raw");
        ssize_t ignored = write(report[1], out.data(), out.size());
        (void)ignored;
        // _exit ends the child here without running the exit handlers it inherited from the test
        // program.
        _exit(0);
    }
    // The parent's own write end must be closed, or the read loop on the pipe would never see the
    // end of the data.
    close(report[1]);
    std::string seen;
    // Typing waits for the label: keys sent before the prompt has changed the terminal mode could
    // be echoed by the terminal itself.
    bool asked = readUntil(master, &seen, "User name:");
    if (asked) {
        EXPECT_EQ(write(master, "alice\r", 6), 6);
    }
    asked = asked && readUntil(master, &seen, "Password:");
    if (asked) {
        EXPECT_EQ(write(master, "s3cret\r", 7), 7);
    }
    std::string answer;
    char buffer[1024];
    ssize_t got;
    while (asked && (got = read(report[0], buffer, sizeof buffer)) > 0) answer.append(buffer, (size_t)got);
    // A child whose prompt never came may wait for keys forever, which would block waitpid.
    if (!asked) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // \x01 is not expected, so this reads until the terminal closes or the time runs out.
    readUntil(master, &seen, "\x01");  // drain what is left
    close(master);
    close(report[0]);

    ASSERT_TRUE(asked) << seen;
    EXPECT_EQ(answer, "2|alice|s3cret|alice|" + scrambledOf("s3cret") + "|restored");
    EXPECT_NE(seen.find("Enter Credentials"), std::string::npos) << seen;
    EXPECT_NE(seen.find("User name: alice"), std::string::npos) << seen;  // echoed
    EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;            // masked: never echoed
}

TEST_F(DialogTerminalTest, WithoutATerminalTheDialogFailsWithMinusOne) {
    start();
    SSLSetCredentials("alice", "");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setsid();  // a new session has no controlling terminal
        CredentialItem items[] = {{CRED_USER_NAME, (const WideChar *)u"User name:", nullptr},
                                  {CRED_PASSWORD, (const WideChar *)u"Password:", nullptr}};
        int32_t result = ask(nullptr, 2, items);
        bool untouched = items[0].answer == nullptr && items[1].answer == nullptr &&
                         std::string(userNameStore()) == "alice";
        // A failed EXPECT in the child would not reach the parent, so the checks are folded into
        // the exit status.
        _exit(result == -1 && untouched ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
