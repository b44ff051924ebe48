// Where there is no epoll: every wait polls the whole watched set, so it
// costs as much as there are watched descriptors.  Forgetting swaps the last
// entry into the gap, so watching and forgetting take constant time.
#if !defined(__linux__) || defined(BRENVALE_FORWARDER_POLL)
#include <errno.h>
#include <stddef.h>

#include <vector>

#include "forwarder_readiness.h"

namespace {

std::vector<pollfd> watched;
std::vector<int> slotOf;  // by descriptor: its index in watched, or -1

int slotFor(int fd) {
    return fd >= 0 && (size_t)fd < slotOf.size() ? slotOf[(size_t)fd] : -1;
}

}  // namespace

bool readinessWatch(int fd, short events) {
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    if (slotFor(fd) >= 0) {
        errno = EEXIST;
        return false;
    }
    if ((size_t)fd >= slotOf.size()) slotOf.resize((size_t)fd + 1, -1);
    slotOf[(size_t)fd] = (int)watched.size();
    watched.push_back(pollEntry(fd, events));
    return true;
}

bool readinessChange(int fd, short events) {
    int slot = slotFor(fd);
    if (slot < 0) {
        errno = ENOENT;
        return false;
    }
    watched[(size_t)slot].events = events;
    return true;
}

// poll has no exclusive wait: every process waiting on fd is woken.
void readinessShare(int) {}

void readinessForget(int fd) {
    int slot = slotFor(fd);
    if (slot < 0) return;
    watched[(size_t)slot] = watched.back();
    slotOf[(size_t)watched[(size_t)slot].fd] = slot;
    watched.pop_back();
    slotOf[(size_t)fd] = -1;
}

int readinessWait(int timeoutMs, ReadyHandler ready) {
    // A copy: the handler may forget what it is handed.
    std::vector<pollfd> polled(watched);
    int result = poll(polled.data(), (nfds_t)polled.size(), timeoutMs);
    if (result < 0) return errno == EINTR ? 0 : -1;
    for (const pollfd &entry : polled)
        if (entry.revents != 0) ready(entry.fd, entry.revents);
    return result;
}
#endif
