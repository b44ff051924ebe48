// Where there is no epoll: every turn polls the whole watched set, so a
// turn costs as much as there are waiting connections.  Forgetting swaps the
// last entry into the gap, so watching and forgetting stay constant.
#if !defined(__linux__) || defined(BRENVALE_FORWARDER_POLL)
#include <errno.h>
#include <stddef.h>

#include <vector>

#include "forwarder_readiness.h"

namespace {

std::vector<pollfd> watched;
std::vector<int> slotOf;  // by descriptor: its index in watched, or -1

}  // namespace

bool readinessWatch(int fd, short events) {
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    if ((size_t)fd >= slotOf.size()) slotOf.resize((size_t)fd + 1, -1);
    if (slotOf[(size_t)fd] >= 0) {
        errno = EEXIST;
        return false;
    }
    slotOf[(size_t)fd] = (int)watched.size();
    watched.push_back(pollfd{fd, events, 0});
    return true;
}

void readinessForget(int fd) {
    if (fd < 0 || (size_t)fd >= slotOf.size() || slotOf[(size_t)fd] < 0) return;
    int slot = slotOf[(size_t)fd];
    watched[(size_t)slot] = watched.back();
    slotOf[(size_t)watched[(size_t)slot].fd] = slot;
    watched.pop_back();
    slotOf[(size_t)fd] = -1;
}

int readinessWait(pollfd *extra, int extraCount, int timeoutMs, ReadyHandler ready) {
    std::vector<pollfd> all(extra, extra + extraCount);
    all.insert(all.end(), watched.begin(), watched.end());
    int result = poll(all.data(), (nfds_t)all.size(), timeoutMs);
    if (result < 0) return errno == EINTR ? 0 : -1;
    int extrasReady = 0;
    for (int i = 0; i < extraCount; ++i) {
        extra[i].revents = all[(size_t)i].revents;
        if (extra[i].revents != 0) extrasReady += 1;
    }
    for (size_t i = (size_t)extraCount; i < all.size(); ++i)
        if (all[i].revents != 0) ready(all[i].fd, all[i].revents);
    return extrasReady;
}
#endif
