// The far end of the lower interface's sockets in its tests, and the few
// calls a test makes on a lower socket outside the table: the platform's own
// sockets under one set of names.  posix/peer_socket.cpp and
// win32/peer_socket.cpp define them; the build picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "brenvale.h"

// A descriptor on POSIX, a SOCKET on Windows.
using PeerHandle = intptr_t;
constexpr PeerHandle PEER_NONE = -1;

// A loopback listener on a free port, with room for `backlog` waiting
// connections; PEER_NONE when the platform gives none.
PeerHandle peerListen(uint16_t &port, int backlog);
PeerHandle peerAccept(PeerHandle listener);
// Never raises a signal on a connection the other side closed.
int peerSend(PeerHandle peer, const void *data, size_t length);
int peerRecv(PeerHandle peer, void *buffer, size_t length);
void peerClose(PeerHandle peer);
// Why the last peer call failed, for a test's message.
std::string peerErrorText();

// The error the library reads from the lower interface, and setting it.
int32_t lowerLastError();
void setLowerLastError(int32_t code);
// The platform's calls on a lower socket itself, the way a host makes them.
void makeNonBlocking(SocketHandle handle);
bool waitReadable(SocketHandle handle, int milliseconds);
bool shutdownBothWays(SocketHandle handle);
// Closed with the platform's own call, not through the lower interface.
void closeBehindItsBack(SocketHandle handle);
