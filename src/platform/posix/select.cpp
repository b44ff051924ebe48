// select over the Winsock descriptor sets, mapped onto poll.  As with
// Winsock, the first argument is ignored and each set is rewritten to hold
// only its ready handles.
#include <errno.h>
#include <poll.h>

#include "brenvale_posix.h"

namespace {

// The worst case is three full sets, because posixSelect makes an entry for each handle in each
// set.
constexpr uint32_t MAX_POLLED = 3 * SOCKET_SET_CAPACITY;

// Here and in ready, which is an index into the sets array of posixSelect: 0 read, 1 write, 2
// exception.
short pollEvents(int which) { return which == 0 ? POLLIN : which == 1 ? POLLOUT : POLLPRI; }

bool ready(const pollfd &entry, int which) {
    short seen = entry.revents;
    // poll reports hang-ups and errors without being asked. They count as readable and writable so
    // that the caller goes on to its socket call and learns of the failure there.
    if (which == 0) return seen & (POLLIN | POLLHUP | POLLERR | POLLNVAL);
    if (which == 1) return seen & (POLLOUT | POLLHUP | POLLERR | POLLNVAL);
    // A failed connect shows in the exception set, as on Winsock.
    return seen & (POLLPRI | POLLERR | POLLNVAL);
}

}  // namespace

int32_t posixSocketIsSet(SocketHandle handle, SocketSet *set) {
    if (set == nullptr) return 0;
    // The count is capped so the search stays inside the handles array.
    uint32_t count = set->count < SOCKET_SET_CAPACITY ? set->count : SOCKET_SET_CAPACITY;
    for (uint32_t k = 0; k < count; ++k)
        if (set->handles[k] == handle) return 1;
    return 0;
}

int32_t posixSelect(int32_t, SocketSet *readSet, SocketSet *writeSet, SocketSet *exceptSet,
                    const TimeValue *timeout) {
    SocketSet *sets[3] = {readSet, writeSet, exceptSet};
    pollfd entries[MAX_POLLED];
    uint32_t owner[MAX_POLLED];
    uint32_t polled = 0;
    for (int which = 0; which < 3; ++which) {
        if (sets[which] == nullptr) continue;
        uint32_t count = sets[which]->count;
        // Refused before any set is changed, as are the other errors below.
        if (count > SOCKET_SET_CAPACITY) {
            posixSetLastError(WSA_E_INVAL);
            return -1;
        }
        for (uint32_t k = 0; k < count; ++k) {
            // A handle in two sets gets two entries, and adds two to the result if both are ready.
            entries[polled] = pollfd{sets[which]->handles[k], pollEvents(which), 0};
            owner[polled++] = (uint32_t)which;
        }
    }
    if (polled == 0) {
        posixSetLastError(WSA_E_INVAL);  // Winsock refuses a select with no handle at all
        return -1;
    }
    // Without a timeout, poll waits with no limit.
    int wait = -1;
    if (timeout != nullptr) {
        if (timeout->seconds < 0 || timeout->microseconds < 0) {
            posixSetLastError(WSA_E_INVAL);
            return -1;
        }
        // Microseconds round up, so a wait of 1 becomes 1 ms instead of an immediate return, while
        // 0 stays 0.
        int64_t ms = (int64_t)timeout->seconds * 1000 + (timeout->microseconds + 999) / 1000;
        wait = ms > 0x7fffffff ? 0x7fffffff : (int)ms;
    }
    int result;
    do {
        result = poll(entries, polled, wait);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        posixSetLastError(WSA_E_INVAL);
        return -1;
    }
    // The sets are emptied only after poll has succeeded; the handles are still held in entries.
    // On a timeout no entry is ready, so the sets stay empty and the result is 0.
    for (int which = 0; which < 3; ++which)
        if (sets[which] != nullptr) sets[which]->count = 0;
    int32_t signalled = 0;
    for (uint32_t k = 0; k < polled; ++k) {
        SocketSet *set = sets[owner[k]];
        if (!ready(entries[k], (int)owner[k])) continue;
        set->handles[set->count++] = entries[k].fd;
        ++signalled;
    }
    return signalled;
}
