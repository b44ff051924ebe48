// What the forwarder's shared code asks of the system, one version per
// platform (posix/forwarder_system.cpp, win32/forwarder_system.cpp): the
// plain sockets of the clients and of the listener, the lower socket's own
// connect and close, the thread's last error, and the stop request.
#pragma once

#include <stdint.h>

#include <string>

#include "brenvale.h"
#include "forwarder_poll.h"

// The thread's last error as the lower interface reports it (a Winsock
// number on every platform).
int32_t threadLastError();
void setThreadLastError(int32_t code);

// The system's number for the last plain socket call that failed on this
// thread, and what the shared code needs to know of such a number.
int socketFailure();
bool failureIsInterruption(int error);  // try the call again
bool failureIsWouldBlock(int error);
std::string failureText(int error);
// A failure that is not the system's: a write that took nothing.
int nothingWrittenFailure();

// Non-blocking calls on a plain (client) socket: bytes moved, 0 at the end
// of the stream (receive), or -1 with socketFailure() set.  A send to a
// client that has gone fails; it never raises a signal.
int32_t plainReceive(int fd, char *buffer, int32_t length);
int32_t plainSend(int fd, const char *data, int32_t length);
bool plainShutSending(int fd);
void plainNoDelay(int fd);
// Closes a plain socket; reset: with a reset instead of an orderly end, so
// the peer cannot take a cut stream for a whole one.
void plainClose(int fd, bool reset);

// A listening socket's own socket of family (AF_INET or AF_INET6; an IPv6
// one takes IPv6 alone), non-blocking, not inherited by processes started
// later, ready for bind; -1 with socketFailure() set.
int listeningSocket(int family);

// What became of an accept that gave no socket.
enum class AcceptFailure {
    NoneWaiting,  // the queue is empty
    Retry,        // interrupted, or the peer left before it was taken
    OutOfRoom,    // no descriptor or memory: rest until a connection ends
    Other,
};
// The next waiting connection, non-blocking and not inherited, with its
// address; -1 with *error set when none could be taken.
int acceptPlain(int listener, sockaddr_storage *from, int *error);
AcceptFailure classifyAcceptFailure(int error);

// The lower socket's non-blocking connect, for a fiber: 0 when connected at
// once, else -1 with the thread's last error (WSAEWOULDBLOCK while it goes
// on).  False from makeConnectNonBlocking: the plain connect's own wait is
// used instead.
bool makeConnectNonBlocking(SocketHandle handle);
int32_t startConnect(SocketHandle handle, const SocketAddressIn *address, int32_t length);
// Once the socket is writable or failed: 0, or the Winsock number of the
// connect's failure.
int32_t connectOutcome(SocketHandle handle);
// Closes a lower socket after the fiber has drained it.
void closeLowerSocket(SocketHandle handle);

// The toolkit's request for a close alert on the thread's next write (a
// half-close); false when the toolkit has none.  In forwarder_toolkit.cpp,
// apart from the system's calls.
bool requestEndSending();

// The descriptor count the connections need, raised where the system has a
// limit a process may raise; a limit too low for them is said once.
void makeRoomForConnections(uint32_t maxConnections);

// Nothing is ever asked of a person: the library's credential prompt has
// nobody to answer it and is cancelled at once.
void refuseCredentialPrompts();

// The stop request (SIGINT and SIGTERM, Ctrl-C, or the service manager):
// catchStopRequests returns a descriptor that becomes readable when a stop
// is asked for (-1 when it cannot be had); stopRequested says whether one
// was; clearStopWakes empties the descriptor for the next wait.
int catchStopRequests();
bool stopRequested();
void clearStopWakes();
// Asks for the stop from another thread of this process.
void requestForwarderStop();
