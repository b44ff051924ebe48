// poll and its flags: Winsock's WSAPoll takes the same records.  Its events
// may name only POLLIN and POLLOUT (POLLERR and POLLHUP come unasked, as
// poll's do); anything else fails the whole call.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

typedef unsigned long nfds_t;


inline int poll(pollfd *entries, nfds_t count, int timeoutMs) {
    return WSAPoll(entries, count, timeoutMs);
}

// A record for fd; the system's descriptor type may be unsigned.
inline pollfd pollEntry(int fd, short events) {
    pollfd entry{};
    entry.fd = fd;
    entry.events = events;
    return entry;
}
