#include "happy_eyeballs_race.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "monotonic_clock.h"

namespace {

struct Race {
    const RaceAddresses &addresses;
    const RaceWaiter &waiter;
    int inFlight[RACE_IN_FLIGHT_MAX];
    int inFlightCount = 0;
    int next = 0;                 // the next address to try
    int64_t nextStartMs = 0;      // when it may start while others are in flight
    int lastError = ECONNREFUSED;
};

void closeAttempt(const RaceWaiter &waiter, int fd) {
    if (waiter.forget != nullptr) waiter.forget(fd, waiter.context);
    close(fd);
}

void dropInFlight(Race *race, int index) {
    closeAttempt(race->waiter, race->inFlight[index]);
    race->inFlight[index] = race->inFlight[--race->inFlightCount];
}

void closeAllBut(Race *race, int winner) {
    while (race->inFlightCount > 0) {
        int fd = race->inFlight[--race->inFlightCount];
        if (fd != winner) closeAttempt(race->waiter, fd);
    }
}

// Starts a connect to address; the descriptor, with *connected set when the
// connection was made at once; -1 with *error when it failed at once.
int startAttempt(const RaceAddress &address, bool *connected, int *error) {
    int fd = socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // As every lower socket: each TLS record goes out at once.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *connected = connect(fd, (const sockaddr *)&address.address, address.length) == 0;
    if (*connected || errno == EINPROGRESS || errno == EINTR) return fd;
    *error = errno;
    close(fd);
    return -1;
}

// Starts what may start now; the descriptor that connected at once, or -1.
int startDue(Race *race, int64_t nowMs) {
    while (race->next < race->addresses.count && race->inFlightCount < RACE_IN_FLIGHT_MAX &&
           (race->inFlightCount == 0 || nowMs >= race->nextStartMs)) {
        bool connected = false;
        int fd = startAttempt(race->addresses.items[race->next++], &connected, &race->lastError);
        if (fd < 0) continue;  // failed at once: the next one starts now
        race->inFlight[race->inFlightCount++] = fd;
        if (connected) return fd;
        race->nextStartMs = nowMs + RACE_HEAD_START_MS;
    }
    return -1;
}

int connectError(int fd) {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

// Waits for the attempts in flight; the descriptor that connected, or -1.
// A failed attempt is closed and lets the next address start at once.
int awaitAttempts(Race *race, int64_t deadlineMs) {
    bool moreToStart = race->next < race->addresses.count && race->inFlightCount < RACE_IN_FLIGHT_MAX;
    int64_t until = moreToStart && race->nextStartMs < deadlineMs ? race->nextStartMs : deadlineMs;
    pollfd fds[RACE_IN_FLIGHT_MAX];
    int count = race->inFlightCount;
    for (int k = 0; k < count; ++k) fds[k] = pollfd{race->inFlight[k], POLLOUT, 0};
    race->waiter.wait(fds, count, until, race->waiter.context);
    for (int k = count - 1; k >= 0; --k) {
        if (fds[k].revents == 0) continue;
        int error = connectError(fds[k].fd);
        if (error == 0) return fds[k].fd;
        race->lastError = error;
        race->nextStartMs = 0;
        dropInFlight(race, k);
    }
    return -1;
}

void pollWait(pollfd *fds, int count, int64_t deadlineMs, void *) {
    int64_t left = deadlineMs - monotonicMilliseconds();
    if (left < 0) left = 0;
    poll(fds, (nfds_t)count, (int)left);  // a signal only ends this wait early
}

}  // namespace

RaceWaiter pollingRaceWaiter() { return RaceWaiter{pollWait, nullptr, nullptr}; }

int raceConnect(const RaceAddresses &addresses, int64_t deadlineMs, const RaceWaiter &waiter,
                int *error) {
    Race race{addresses, waiter, {}};
    for (;;) {
        int64_t now = monotonicMilliseconds();
        int winner = startDue(&race, now);
        if (winner < 0 && race.inFlightCount == 0 && race.next == addresses.count) break;
        if (winner < 0 && now >= deadlineMs) {
            race.lastError = ETIMEDOUT;
            break;
        }
        if (winner < 0) winner = awaitAttempts(&race, deadlineMs);
        if (winner < 0) continue;
        closeAllBut(&race, winner);
        return winner;
    }
    closeAllBut(&race, -1);
    *error = race.lastError;
    return -1;
}

int takeOverHandle(SocketHandle handle, int winner, int statusFlags, const RaceWaiter &waiter) {
    if (waiter.forget != nullptr) {
        waiter.forget(winner, waiter.context);
        waiter.forget(handle, waiter.context);
    }
    int error = 0;
    int descriptorFlags = fcntl(handle, F_GETFD);
    if (descriptorFlags < 0 || fcntl(winner, F_SETFL, statusFlags) != 0 || dup2(winner, handle) < 0)
        error = errno;
    else
        fcntl(handle, F_SETFD, descriptorFlags);
    close(winner);
    return error;
}
