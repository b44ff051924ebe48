// --idle-timeout: once the connection is made, a connection on which no byte
// has moved either way for the given time is closed, from the idle routine
// the library calls inside its waits and from the client's own poll loop.
#pragma once

#include <stdint.h>

#include "connection.h"

// The idle routine handed to SSLEnsureStarted: the host layer's, then the check.
int32_t BV_CALL clientIdle(int32_t milliseconds);

// Watches the open connection; 0 ms watches nothing.
void armIdleTimeout(uint32_t milliseconds, const Connection &connection);
void disarmIdleTimeout();

// Time the connection may still stay idle, for a poll: -1 when not armed.
int idleMillisecondsLeft();

// Closes the connection when it has been idle for the whole time; true when
// it is (or was already) closed that way.
bool closeIfIdle();

// The client itself moved bytes (to standard output): its own slowness is
// no idle peer.
void noteLocalProgress();

bool closedForIdleness();

// Closes a connection whose peer has stopped answering without waiting on
// it: the lower socket is shut both ways first, so neither the close alert
// nor the drains of the closes wait for the peer.
void closeOnSilentPeer(const Connection &connection);
