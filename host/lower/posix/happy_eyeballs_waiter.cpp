// How the lower connect's race waits: the host's routines when it set them
// (hostSetRaceWaiter), else a poll on the calling thread.
#include <atomic>

#include "brenvale_host.h"
#include "happy_eyeballs_race.h"

namespace {

std::atomic<HostRaceWait> hostWait{nullptr};
std::atomic<HostRaceForget> hostForget{nullptr};

void waitThroughHost(pollfd *fds, int count, int64_t deadlineMs, void *) {
    int32_t handles[RACE_IN_FLIGHT_MAX] = {};
    int16_t ready[RACE_IN_FLIGHT_MAX] = {};
    for (int k = 0; k < count; ++k) handles[k] = fds[k].fd;
    hostWait.load()(handles, ready, count, deadlineMs);
    for (int k = 0; k < count; ++k) fds[k].revents = ready[k] != 0 ? POLLOUT : 0;
}

void forgetThroughHost(int fd, void *) {
    HostRaceForget forget = hostForget.load();
    if (forget != nullptr) forget(fd);
}

}  // namespace

void hostSetRaceWaiter(HostRaceWait wait, HostRaceForget forget) {
    hostForget.store(wait != nullptr ? forget : nullptr);
    hostWait.store(wait);
}

RaceWaiter currentRaceWaiter() {
    if (hostWait.load() == nullptr) return pollingRaceWaiter();
    return RaceWaiter{waitThroughHost, forgetThroughHost, nullptr};
}
