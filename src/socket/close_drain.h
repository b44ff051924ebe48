// What close reads after its close alert, so the lower socket holds no
// unread bytes when it is closed.
#pragma once

#include <stdint.h>

#include "socket/secure_socket.h"

// Plaintext the drain discards at most.  Session tickets and the tail of an
// answer are a few KiB; a peer still streaming after a MiB will not stop
// for our alert, and reading on would only hold the close.  At loopback or
// LAN speed a MiB takes milliseconds.
constexpr uint32_t DRAIN_PLAINTEXT_LIMIT = 1u << 20;

// Reads through the toolkit, discarding the plaintext, until the peer's
// close alert, the end of the stream, any failure, DRAIN_PLAINTEXT_LIMIT
// bytes, or the wait allowance (timeoutMs, counted in steps of 10 ms with
// the idle routine called on each) is used up.  The lower error when the
// peer broke the connection instead (a reset), else 0.
int32_t drainPeer(SecureSocket *record);
