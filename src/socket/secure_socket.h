// A secure socket: a lower socket, the record's own copy of the lower
// interface, a toolkit session, the send in progress, the receive buffer of
// decrypted bytes, and the connection's flags and counters.
#pragma once

#include <stdint.h>

#include "brenvale.h"
#include "brenvale_toolkit.h"

struct SecureSocket {
    SocketHandle handle;  // -1 before the lower socket exists and from close on
    int32_t family;
    int32_t protocol;
    int32_t type;  // always 1 (stream)
    SocketInterface lower;
    ToolkitSession session;
    const uint8_t *sendData;
    uint32_t sendRemaining;
    // The receive buffer: recvBuffer[recvRead, recvWrite) holds the decrypted
    // bytes not yet delivered, in stream order, and
    // recvRead <= recvWrite <= recvCapacity (all three 0 while recvBuffer
    // is null).  Space is made only behind the unread bytes (transport.cpp).
    uint8_t *recvBuffer;
    uint32_t recvRead;      // first byte not yet delivered
    uint32_t recvCapacity;
    uint32_t recvWrite;     // one past the last byte stored
    int32_t handshakeFinished;
    int32_t closeAlertReceived;
    int32_t established;
    int32_t peerClosed;
    int32_t recordState;    // RecordState
    uint32_t waitCount;
    uint32_t callsInProgress;  // upper calls running on the record, nested ones included
    int32_t closedDuringCall;  // closed from inside one of them: see call_guard.h
    int32_t draining;          // close is reading what the peer still sends
    uint32_t drainedBytes;     // plaintext that drain discarded
    // The host's own buffer, so that plaintext the host has room for is
    // copied once, not twice.  It is set only for the one toolkit Read of a
    // receive that found the receive buffer empty, and is null with
    // hostFilled 0 at every other moment; a second receive on the socket from
    // inside that Read is refused (10036), so one field is enough.  While it
    // is set, hostFilled <= hostRoom, and a piece of plaintext goes to it
    // whole, or not at all, and only while the receive buffer is still empty:
    // from the first piece kept in the receive buffer on, every later piece
    // follows it there.  So the host's bytes hostBuffer[0, hostFilled) come
    // before everything in the receive buffer, and the receive that hands
    // over those, then the waiting ones, keeps the stream's order.
    uint8_t *hostBuffer;
    uint32_t hostRoom;
    uint32_t hostFilled;
};

// Upper slot 0.
SocketHandle BV_CALL secureSocket(int32_t family, int32_t type, int32_t protocol);

SecureSocket *secureSocketCreate();
void secureSocketDestroy(SecureSocket *record);

// The record registered under handle, or null (no registry counts as not found).
SecureSocket *findSecureSocket(SocketHandle handle);
