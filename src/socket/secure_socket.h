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
    // During a receive that found nothing waiting: the host's own buffer,
    // which the plaintext fills first while the receive buffer is empty, so
    // a record the host has room for is copied once, not twice.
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
