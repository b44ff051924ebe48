// The watched descriptors in one epoll set, registered level-triggered, so a
// descriptor still ready after its fiber ran is reported again.  The extra
// descriptors are the loop's own and change from turn to turn; they are
// polled together with the epoll descriptor itself instead of being
// registered, so nothing of theirs outlives the turn.
#if defined(__linux__) && !defined(BRENVALE_FORWARDER_POLL)
#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <vector>

#include "forwarder_readiness.h"

namespace {

// poll's and epoll's flags have the same values on Linux, so revents and
// events pass through unchanged.
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLPRI == POLLPRI &&
                  EPOLLERR == POLLERR && EPOLLHUP == POLLHUP,
              "poll and epoll flags differ");

constexpr int EVENTS_PER_WAIT = 256;  // more stay ready for the next turn

int epollFd = -1;

bool haveEpoll() {
    if (epollFd < 0) epollFd = epoll_create1(EPOLL_CLOEXEC);
    return epollFd >= 0;
}

// The extras and the epoll descriptor in one poll; true when the epoll set
// has something ready.  A negative result is poll's.
int pollWithExtras(pollfd *extra, int extraCount, int timeoutMs, bool *watchedReady) {
    static std::vector<pollfd> all;
    all.assign(extra, extra + extraCount);
    all.push_back(pollfd{epollFd, POLLIN, 0});
    int result = poll(all.data(), (nfds_t)all.size(), timeoutMs);
    if (result < 0) return result;
    int extrasReady = 0;
    for (int i = 0; i < extraCount; ++i) {
        extra[i].revents = all[(size_t)i].revents;
        if (extra[i].revents != 0) extrasReady += 1;
    }
    *watchedReady = all.back().revents != 0;
    return extrasReady;
}

}  // namespace

bool readinessWatch(int fd, short events) {
    if (!haveEpoll()) return false;
    epoll_event event{};
    event.events = (uint32_t)(unsigned short)events;
    event.data.fd = fd;
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

void readinessForget(int fd) {
    epoll_event unused{};  // kernels before 2.6.9 want one even here
    if (epollFd >= 0) epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, &unused);
}

int readinessWait(pollfd *extra, int extraCount, int timeoutMs, ReadyHandler ready) {
    if (!haveEpoll()) return -1;
    int extrasReady = 0;
    bool watchedReady = true;
    if (extraCount > 0) {
        extrasReady = pollWithExtras(extra, extraCount, timeoutMs, &watchedReady);
        if (extrasReady < 0) return errno == EINTR ? 0 : -1;
        timeoutMs = 0;
    }
    if (!watchedReady) return extrasReady;
    epoll_event events[EVENTS_PER_WAIT];
    int count = epoll_wait(epollFd, events, EVENTS_PER_WAIT, timeoutMs);
    if (count < 0) return errno == EINTR ? extrasReady : -1;
    for (int i = 0; i < count; ++i) ready(events[i].data.fd, (short)events[i].events);
    return extrasReady;
}
#endif
