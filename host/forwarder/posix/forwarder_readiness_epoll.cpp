// The watched descriptors in one epoll set, level-triggered: a descriptor
// still ready after its fiber ran is reported again at the next wait.
#if defined(__linux__) && !defined(BRENVALE_FORWARDER_POLL)
#include <errno.h>
#include <stdint.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "forwarder_readiness.h"

namespace {

// poll's and epoll's flags have the same values on Linux, so events and
// revents pass through unchanged.
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLPRI == POLLPRI &&
                  EPOLLERR == POLLERR && EPOLLHUP == POLLHUP,
              "poll and epoll flags differ");

constexpr int EVENTS_PER_WAIT = 256;  // any more stay ready for the next wait

int epollFd = -1;
int sharedFd = -1;  // the one descriptor watched with EPOLLEXCLUSIVE

bool haveEpoll() {
    if (epollFd < 0) epollFd = epoll_create1(EPOLL_CLOEXEC);
    return epollFd >= 0;
}

bool control(int operation, int fd, short events) {
    if (!haveEpoll()) return false;
    epoll_event event{};
    event.events = (uint32_t)(unsigned short)events;
    // Exclusive waits wake the first waiting process in the listener's queue
    // and skip those busy outside their wait; each watch joins at the back.
    if (fd == sharedFd && operation == EPOLL_CTL_ADD) event.events |= EPOLLEXCLUSIVE;
    event.data.fd = fd;
    return epoll_ctl(epollFd, operation, fd, &event) == 0;
}

}  // namespace

bool readinessWatch(int fd, short events) { return control(EPOLL_CTL_ADD, fd, events); }

bool readinessChange(int fd, short events) { return control(EPOLL_CTL_MOD, fd, events); }

void readinessShare(int fd) { sharedFd = fd; }

void readinessForget(int fd) {
    if (epollFd >= 0) control(EPOLL_CTL_DEL, fd, 0);
}

int readinessWait(int timeoutMs, ReadyHandler ready) {
    if (!haveEpoll()) return -1;
    epoll_event events[EVENTS_PER_WAIT];
    int count = epoll_wait(epollFd, events, EVENTS_PER_WAIT, timeoutMs);
    if (count < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < count; ++i) ready(events[i].data.fd, (short)events[i].events);
    return count;
}
#endif
