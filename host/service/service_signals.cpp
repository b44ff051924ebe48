/*
 * Turns signals into bytes on a non-blocking pipe: the handler writes the signal's number, and the
 * loop drains the numbers with takeServiceSignals once serviceSignalFd is readable.
 * catchServiceSignals has to come first, since it makes the pipe the others use.
 */
#include "service_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
constexpr int CAUGHT[] = {SIGHUP, SIGTERM, SIGINT, SIGUSR1, SIGCHLD};

void noteSignal(int number) {
    // write can change errno, which the interrupted code may be about to read.
    int saved = errno;
    unsigned char byte = (unsigned char)number;
    if (write(signalPipe[1], &byte, 1) < 0) {
    }  // a full pipe already wakes the loop
    errno = saved;
}

}  // namespace

bool catchServiceSignals() {
    if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    action.sa_flags = SA_RESTART;
    for (int number : CAUGHT) sigaction(number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

int serviceSignalFd() { return signalPipe[0]; }

std::vector<int> takeServiceSignals() {
    std::vector<int> taken;
    unsigned char bytes[64];
    ssize_t got;
    // An empty pipe gives -1 here instead of blocking, which ends the loop.
    while ((got = read(signalPipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < got; ++i) taken.push_back(bytes[i]);
    return taken;
}

void releaseServiceSignals() {
    // Dispositions change before the pipe closes, so noteSignal cannot write to a closed
    // descriptor.
    signal(SIGHUP, SIG_IGN);
    signal(SIGUSR1, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    close(signalPipe[0]);
    close(signalPipe[1]);
}
