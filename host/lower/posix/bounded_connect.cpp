// Lower slot 1.  On a blocking socket the connection is made here, with a
// bound (connect_bound.h): the library's own wait for a connect in progress
// has no limit, so a peer that never answers must be cut off by the lower
// interface.  A socket the
// host already made non-blocking gets Winsock's answer instead: -1 with 10035
// while the connection is in progress.  A name token is raced by happy
// eyeballs within the same bound, on either kind of socket (a race has no
// single connection in progress to report).
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include "connect_bound.h"
#include "happy_eyeballs_race.h"
#include "monotonic_clock.h"
#include "name_tokens.h"
#include "stream_sockets.h"
#include "winsock_errors.h"

namespace {

int32_t fail(int32_t code) {
    reportWinsock(code);
    return -1;
}

// Waits for the connection in progress; 0 on success, else an errno value.
int finishConnect(SocketHandle handle) {
    pollfd entry{handle, POLLOUT, 0};
    int64_t deadline = monotonicMilliseconds() + connectBoundMilliseconds();
    for (;;) {
        int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0) return ETIMEDOUT;
        int ready = poll(&entry, 1, (int)left);
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return errno;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

// Connects with the descriptor non-blocking for the call's duration.
int boundedConnect(SocketHandle handle, int flags, const sockaddr_in &to) {
    if (fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    int error = 0;
    if (connect(handle, (const sockaddr *)&to, sizeof to) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) error = finishConnect(handle);
    }
    fcntl(handle, F_SETFL, flags);
    return error;
}

// Connects the name behind token over both families; the winner's socket
// then stands behind handle.  0, or an errno value.
int connectByName(SocketHandle handle, int flags, const SocketAddressIn &token) {
    char name[256];
    if (!nameOfToken(token.address, name, sizeof name)) return EADDRNOTAVAIL;
    RaceAddresses addresses;
    if (!raceAddressesOf(name, token.port, &addresses)) return -1;  // the resolver's number is set
    RaceWaiter waiter = currentRaceWaiter();
    int error = 0;
    int winner = raceConnect(addresses, monotonicMilliseconds() + connectBoundMilliseconds(), waiter, &error);
    if (winner < 0) return error;
    return takeOverHandle(handle, winner, flags, waiter);
}

}  // namespace

bool lowerRacesNames() { return true; }

int32_t BV_CALL lowerConnect(SocketHandle handle, const SocketAddressIn *address, int32_t length) {
    if (address == nullptr || length < (int32_t)sizeof(SocketAddressIn)) return fail(WSA_E_FAULT);
    if (address->family != ADDRESS_FAMILY_INET) return fail(WSA_E_AFNOSUPPORT);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = address->port;
    to.sin_addr.s_addr = address->address;

    int flags = handle < 0 ? -1 : fcntl(handle, F_GETFL);
    if (flags < 0 || !isSocketDescriptor(handle)) return fail(WSA_E_NOTSOCK);
    if (isNameToken(address->address)) {
        int error = connectByName(handle, flags, *address);
        if (error > 0) reportErrno(error);
        return error == 0 ? 0 : -1;
    }
    if (flags & O_NONBLOCK) {
        if (connect(handle, (const sockaddr *)&to, sizeof to) == 0) return 0;
        reportErrno(errno);  // EINPROGRESS becomes 10035, as Winsock reports it
        return -1;
    }
    int error = boundedConnect(handle, flags, to);
    if (error == 0) return 0;
    reportErrno(error);
    return -1;
}
