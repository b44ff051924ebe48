// What brenvale-connect says to and takes from systemd: notifications as
// datagrams to a listener bound the way systemd binds one, the watchdog's
// interval, sockets passed from descriptor 3 (set up in a child process, where
// they can sit at 3, 4, ...), and whether standard error is the journal's.
#include "systemd.h"

#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "loopback.h"
#include "temp_directory.h"

namespace {

// Sets (or with nullopt unsets) a variable for one test, and puts back what
// was there.
class ScopedVariable {
public:
    // Keeps the name as a bare pointer, so it must outlive the object; the callers pass string
    // literals. The old value is copied before setenv, which may invalidate what getenv returned.
    ScopedVariable(const char *name, const std::optional<std::string> &value) : name_(name) {
        if (const char *old = getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    // A variable that was unset before is unset again, not left empty: several cases tell the two
    // apart.
    ~ScopedVariable() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly after another test had set it.
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;
private:
    const char *name_;
    std::optional<std::string> old_;
};

// A datagram listener on a path or (name starting with '@') an abstract name.
int bindListener(const std::string &name) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, name.data(), name.size());
    // Linux marks an abstract name by a leading zero byte, so the "@" only stands in for it. Such
    // a name leaves no file behind.
    if (name[0] == '@') address.sun_path[0] = '\0';
    int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The length covers exactly the name's bytes. With sizeof address, the trailing zeros would
    // become part of an abstract name and the sender's shorter name would not match it.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        ADD_FAILURE() << "cannot bind " << name << ": " << strerror(errno);
        if (listener >= 0) close(listener);
        return -1;
    }
    return listener;
}

// The next datagram, or "(nothing)" when none comes within a generous bound.
std::string nextDatagram(int listener) {
    pollfd wait {listener, POLLIN, 0};
    // A timeout (0) and an error (-1) both end here, so recv is called only when it has something
    // to report and cannot hang the test.
    if (poll(&wait, 1, 30000) != 1) return "(nothing)";
    char buffer[4096];
    ssize_t got = recv(listener, buffer, sizeof(buffer), 0);
    return got < 0 ? "(nothing)" : std::string(buffer, static_cast<size_t>(got));
}

TEST(SystemdNotify, ReachesTheListenerNotifySocketNamesOrFailsCleanly) {
    TempDirectory folder;
    // Abstract names are shared by the processes of a network namespace; the process id keeps
    // parallel runs apart.
    std::string abstractName = "@brenvale-notify-test-" + std::to_string(getpid());
    std::string state = "RELOADING=1\nMONOTONIC_USEC=123456789";
    struct Case {
        const char *what;
        std::optional<std::string> variable;  // NOTIFY_SOCKET
        std::string listenOn;                 // "" for no listener
        bool sent;
    } cases[] = {
        {"a path", folder.path + "/notify", folder.path + "/notify", true},
        {"an abstract name", abstractName, abstractName, true},
        {"not set", std::nullopt, "", false},
        {"empty", std::string(), "", false},
        {"a path where nothing listens", folder.path + "/nobody", "", false},
        {"an abstract name nothing listens on", abstractName + "-nobody", "", false},
        {"a relative path", std::string("notify"), "", false},
        {"only an at sign", std::string("@"), "", false},
        {"a path too long for a socket", "/" + std::string(200, 'a'), "", false},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.what);
        // Bound before the notification goes out, because a datagram to a name nobody has bound is
        // refused rather than kept. The cases without a listener rely on that refusal.
        int listener = each.listenOn.empty() ? -1 : bindListener(each.listenOn);
        ScopedVariable notify("NOTIFY_SOCKET", each.variable);
        EXPECT_EQ(systemdNotify(state), each.sent);
        // Also skips a listener that could not be bound; bindListener has already recorded that
        // failure.
        if (listener >= 0) {
            EXPECT_EQ(nextDatagram(listener), state);  // whole, in one datagram
            close(listener);
        }
    }
}

// Microseconds come in and half the time goes out in milliseconds: 20000000 is 20000 ms, so 10000.
// 3000 gives 1.5, cut to 1, while 1000 gives 0.5, which must be raised to 1 because 0 means no
// watchdog. An unset WATCHDOG_PID counts as this process; a different or malformed one switches
// the watchdog off.
TEST(SystemdWatchdog, HalfOfWatchdogUsecWhenItIsThisProcesss) {
    std::string self = std::to_string(getpid());
    std::string other = std::to_string(getpid() + 1);
    struct Case {
        std::optional<std::string> usec, pid;
        uint64_t intervalMs;
    } cases[] = {
        {std::string("20000000"), self, 10000},
        {std::string("20000000"), std::nullopt, 10000},
        {std::string("20000000"), other, 0},
        {std::string("20000000"), std::string("abc"), 0},
        {std::string("3000"), self, 1},
        {std::string("1000"), self, 1},  // under 2 ms: as often as possible, never off
        {std::string("0"), self, 0},
        {std::nullopt, self, 0},
        {std::string(""), self, 0},
        {std::string("20s"), self, 0},
        {std::string("-20000000"), self, 0},
        {std::string("99999999999999999999999"), self, 0},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.usec.value_or("(unset)") + " for " + each.pid.value_or("(unset)"));
        // Both variables are set or unset for each case, so a watchdog on the test run itself
        // cannot leak in.
        ScopedVariable usec("WATCHDOG_USEC", each.usec);
        ScopedVariable pid("WATCHDOG_PID", each.pid);
        EXPECT_EQ(systemdWatchdogIntervalMs(), each.intervalMs);
    }
}

// In a child with `passed` sockets moved onto descriptors 3, 4, ... (nothing
// open after them) and the variables set, what systemdActivatedSockets takes:
// "name@descriptor" for each, "!same" when the descriptor is not the socket
// passed there, "!cloexec" when the flag is missing, then whether the
// variables are gone and a second call finds nothing.
struct Activation {
    // How many sockets are really open, kept apart from the announced count so that the two can
    // disagree.
    int passed;
    const char *pid;  // "self", "parent" or nullptr (unset)
    // Raw text for LISTEN_FDS and LISTEN_FDNAMES, so that malformed values can be passed; with
    // nullptr the child sets nothing.
    const char *count, *names;
};

// The work happens in a forked child because it closes and overwrites low descriptors and changes
// the environment, which would wreck the test process. The findings come back as text through a
// pipe.
std::string activatedInChild(const Activation &setup) {
    std::vector<int> sockets;
    std::vector<ino_t> inodes;
    for (int index = 0; index < setup.passed; ++index) {
        sockets.push_back(socket(AF_INET, SOCK_STREAM, 0));
        struct stat status {};
        fstat(sockets.back(), &status);
        // The inode identifies a socket whatever descriptor it sits on, so the child can still
        // recognise it after the moves.
        inodes.push_back(status.st_ino);
    }
    int report[2];
    if (pipe(report) != 0) return "(no pipe)";
    // Taken before the fork: in the child, getpid gives the child's own id, and this one serves as
    // the id of another process.
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        // Out of the way first, so that moving one onto 3.. overwrites none.
        int out = fcntl(report[1], F_DUPFD, 300);
        std::vector<int> high;
        // F_DUPFD picks the lowest free descriptor from 200 up, below the report's copy at 300 or
        // above. The loop that follows closes the originals and leaves these copies alone.
        for (int each : sockets) high.push_back(fcntl(each, F_DUPFD, 200));
        for (int fd = 3; fd < 200; ++fd) close(fd);
        // dup2 leaves close-on-exec off on the new descriptor, so if the flag is found later,
        // systemdActivatedSockets has set it.
        for (size_t index = 0; index < high.size(); ++index) dup2(high[index], 3 + static_cast<int>(index));
        // LISTEN_PID can only be written here, as the child's id does not exist before the fork.
        if (setup.pid != nullptr)
            setenv("LISTEN_PID", std::to_string(strcmp(setup.pid, "self") == 0 ? getpid() : parent).c_str(), 1);
        if (setup.count != nullptr) setenv("LISTEN_FDS", setup.count, 1);
        if (setup.names != nullptr) setenv("LISTEN_FDNAMES", setup.names, 1);
        std::string text;
        for (const auto &[name, fd] : systemdActivatedSockets()) {
            text += name + "@" + std::to_string(fd);
            struct stat status {};
            size_t index = static_cast<size_t>(fd - 3);
            // A descriptor below 3 wraps to a huge index, so the range test catches it too; it
            // must come before inodes is indexed.
            if (fstat(fd, &status) != 0 || index >= inodes.size() || status.st_ino != inodes[index])
                text += "!same";
            if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) text += "!cloexec";
            text += " ";
        }
        bool gone = !getenv("LISTEN_PID") && !getenv("LISTEN_FDS") && !getenv("LISTEN_FDNAMES");
        text += gone ? "unset" : "still set";
        if (!systemdActivatedSockets().empty()) text += " taken twice";
        ssize_t ignored = write(out, text.data(), text.size());
        (void)ignored;
        // Leaves without running the exit handlers or flushing the stdio buffers inherited from
        // the test process, which would repeat its output.
        _exit(0);
    }
    // While the parent holds a write end, its read loop would never see the end of the pipe.
    close(report[1]);
    for (int each : sockets) close(each);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(report[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    close(report[0]);
    int status = 0;
    // Waits only after the pipe is drained, so the child cannot be stuck writing while the parent
    // waits for it.
    waitpid(child, &status, 0);
    // A crash after the report was written still spoils the text, so the comparison fails.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " (child failed)";
    return text;
}

// Unlike the watchdog, a missing LISTEN_PID means the sockets are not taken. The variables must be
// gone in every case, even when nothing is taken. With a count of 3 but two sockets open,
// descriptor 5 is closed, so "mail" is dropped and the other two stay.
TEST(SystemdActivation, TakesThePassedSocketsByNameOnlyWhenMeantForThisProcess) {
    struct Case {
        const char *what;
        Activation setup;
        const char *taken;
    } cases[] = {
        {"two named", {2, "self", "2", "web:db"}, "web@3 db@4 unset"},
        {"no names", {1, "self", "1", nullptr}, "unknown@3 unset"},
        {"fewer names than sockets", {2, "self", "2", "web"}, "web@3 unknown@4 unset"},
        {"an empty name", {3, "self", "3", "web::db"}, "web@3 unknown@4 db@5 unset"},
        {"more names than sockets", {1, "self", "1", "web:db"}, "web@3 unset"},
        {"a count beyond what is open", {2, "self", "3", "web:db:mail"}, "web@3 db@4 unset"},
        {"meant for another process", {2, "parent", "2", "web:db"}, "unset"},
        {"no LISTEN_PID", {2, nullptr, "2", "web:db"}, "unset"},
        {"no LISTEN_FDS", {2, "self", nullptr, "web:db"}, "unset"},
        {"a count of zero", {0, "self", "0", nullptr}, "unset"},
        {"a count that is not a number", {2, "self", "2x", "web:db"}, "unset"},
        {"a negative count", {2, "self", "-2", "web:db"}, "unset"},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(activatedInChild(each.setup), each.taken);
    }
}

// The sockets as a real passer hands them over (systemd-socket-activate,
// which starts the probe once a connection arrives on one of them).
TEST(SystemdActivation, TakesWhatSystemdSocketActivatePasses) {
    std::string passer = findProgram("systemd-socket-activate");
    if (passer.empty()) GTEST_SKIP() << "systemd-socket-activate is missing (package systemd)";
    TempDirectory folder;
    uint16_t web = freePort(), db = freePort();
    while (db == web) db = freePort();
    ChildProcess probe({passer, "--listen=127.0.0.1:" + std::to_string(web),
                        "--listen=127.0.0.1:" + std::to_string(db), "--fdname=web:db",
                        BRENVALE_ACTIVATED_SOCKETS_PROBE},
                       folder.path + "/probe.log");
    ASSERT_TRUE(waitForPort(web)) << probe.log();
    // The port after each descriptor shows that names and sockets are paired in the order of the
    // --listen options.
    std::string taken = "web@3:" + std::to_string(web) + " db@4:" + std::to_string(db) + " unset\n";
    EXPECT_TRUE(probe.logShows(taken)) << probe.log();
}

// JOURNAL_STREAM as systemd writes it: "device:inode" of the stream.
std::string streamIdentity(int descriptor, long deviceOffset = 0, long inodeOffset = 0) {
    // The offsets make near misses: with 1 on the device or the inode, the other half still
    // matches, so a check of only one half would be caught.
    struct stat status {};
    fstat(descriptor, &status);
    return std::to_string(static_cast<unsigned long long>(status.st_dev) + deviceOffset) + ":" +
           std::to_string(static_cast<unsigned long long>(status.st_ino) + inodeOffset);
}

TEST(SystemdJournal, OnlyWhileStandardErrorIsTheStreamJournalStreamNames) {
    TempDirectory folder;
    int elsewhere = open(folder.write("other", "").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(elsewhere, 0);
    struct Case {
        const char *what;
        std::optional<std::string> variable;
        bool journal;
    } cases[] = {
        {"standard error's own", streamIdentity(STDERR_FILENO), true},
        {"another file's (standard error redirected)", streamIdentity(elsewhere), false},
        {"another device", streamIdentity(STDERR_FILENO, 1, 0), false},
        {"another inode", streamIdentity(STDERR_FILENO, 0, 1), false},
        {"trailing text", streamIdentity(STDERR_FILENO) + "x", false},
        {"no inode", std::string("8:"), false},
        {"not numbers", std::string("journal"), false},
        {"empty", std::string(), false},
        {"not set", std::nullopt, false},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.what);
        // Only the variable changes from case to case; standard error stays where it is, and the
        // redirected case is imitated by naming another file's identity.
        ScopedVariable stream("JOURNAL_STREAM", each.variable);
        EXPECT_EQ(loggingToJournal(), each.journal);
    }
    close(elsewhere);
}

}  // namespace
