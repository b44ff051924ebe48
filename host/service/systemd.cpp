// The few messages brenvale-connect exchanges with systemd, written here
// rather than taken from libsystemd: each is a handful of lines over a
// protocol systemd keeps stable (a datagram, a few variables, one fstat), and
// a library for them would be one more runtime dependency of the package and
// one more on every machine that never runs under systemd.
#include "systemd.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The passed sockets begin after standard input, output and error.
constexpr int kFirstActivatedDescriptor = 3;

// A variable's whole value as an unsigned decimal number; false when it is
// unset, empty, has anything else in it or does not fit.
bool readNumber(const char *variable, unsigned long long *value) {
    const char *text = getenv(variable);
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char *end = nullptr;
    errno = 0;
    *value = strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// Whether a variable systemd addressed to one process (LISTEN_PID,
// WATCHDOG_PID) names this one.
bool meantForThisProcess(const char *variable) {
    unsigned long long pid = 0;
    return readNumber(variable, &pid) && pid == static_cast<unsigned long long>(getpid());
}

// NOTIFY_SOCKET as a socket address: a path, or an abstract name when it
// starts with '@' (the '@' stands for the leading zero byte).  False for
// anything else (another address family, a name too long).
bool notifyAddress(const char *name, sockaddr_un *address, socklen_t *length) {
    size_t size = strlen(name);
    if ((name[0] != '/' && name[0] != '@') || size < 2 || size > sizeof(address->sun_path)) return false;
    // A path needs room for its ending zero; an abstract name has none.
    if (name[0] == '/' && size == sizeof(address->sun_path)) return false;
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    memcpy(address->sun_path, name, size);
    if (name[0] == '@') address->sun_path[0] = '\0';
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
    return true;
}

// LISTEN_FDNAMES's names, split at every ':'; an empty name stays.
std::vector<std::string> activatedNames() {
    std::vector<std::string> names;
    const char *text = getenv("LISTEN_FDNAMES");
    if (text == nullptr) return names;
    std::string all = text;
    size_t start = 0;
    for (size_t colon; (colon = all.find(':', start)) != std::string::npos; start = colon + 1)
        names.push_back(all.substr(start, colon - start));
    names.push_back(all.substr(start));
    return names;
}

}  // namespace

bool systemdNotify(const std::string &state) {
    const char *name = getenv("NOTIFY_SOCKET");
    sockaddr_un address {};
    socklen_t length = 0;
    if (name == nullptr || !notifyAddress(name, &address, &length)) return false;
    int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sender < 0) return false;
    ssize_t sent = sendto(sender, state.data(), state.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr *>(&address), length);
    close(sender);
    return sent == static_cast<ssize_t>(state.size());
}

uint64_t systemdWatchdogIntervalMs() {
    unsigned long long microseconds = 0;
    if (!readNumber("WATCHDOG_USEC", &microseconds) || microseconds == 0) return 0;
    // Without WATCHDOG_PID the watchdog is this process's.
    if (getenv("WATCHDOG_PID") != nullptr && !meantForThisProcess("WATCHDOG_PID")) return 0;
    uint64_t half = microseconds / 2000;
    // A watchdog shorter than 2 ms still wants its pings, as often as we can.
    return half == 0 ? 1 : half;
}

std::vector<std::pair<std::string, int>> systemdActivatedSockets() {
    std::vector<std::pair<std::string, int>> sockets;
    unsigned long long count = 0;
    bool ours = meantForThisProcess("LISTEN_PID") && readNumber("LISTEN_FDS", &count);
    std::vector<std::string> names = activatedNames();
    // Taken once, whoever they were meant for: no child is to take them again.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (!ours) return sockets;
    for (unsigned long long index = 0; index < count; ++index) {
        int descriptor = kFirstActivatedDescriptor + static_cast<int>(index);
        int flags = fcntl(descriptor, F_GETFD);
        if (flags < 0) break;  // not open: the count was wrong, no more follow
        // No program this one starts gets them; the workers, forked, keep
        // them, and a caller that executes a program meant to have one
        // clears the flag itself.
        fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
        std::string name = index < names.size() && !names[index].empty() ? names[index] : "unknown";
        sockets.emplace_back(name, descriptor);
    }
    return sockets;
}

bool loggingToJournal() {
    const char *text = getenv("JOURNAL_STREAM");
    if (text == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    char end = '\0';
    if (sscanf(text, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
    struct stat status {};
    if (fstat(STDERR_FILENO, &status) != 0) return false;
    // The variable is inherited: it speaks of standard error only while that
    // is still the stream systemd gave, not after a redirection.
    return static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
}
