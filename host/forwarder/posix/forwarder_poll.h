// poll and its flags.
#pragma once

#include <netinet/in.h>
#include <poll.h>

// A record for fd; the system's descriptor type may be unsigned.
inline pollfd pollEntry(int fd, short events) {
    pollfd entry{};
    entry.fd = fd;
    entry.events = events;
    return entry;
}
