// The four callbacks through which the toolkit moves ciphertext and plaintext,
// carrying the library's wait and time-out policy.
#pragma once

#include <stdint.h>

#include "brenvale_toolkit.h"

enum RecordState : int32_t {
    RS_INITIAL = 0,
    RS_HANDSHAKE_SENT = 1,
    RS_HANDSHAKE_ANSWERED = 2,
    RS_DATA_SENT = 3,
    RS_DATA_ANSWERED = 4,
};

constexpr uint32_t WAIT_STEP_MS = 10;
constexpr uint32_t HANDSHAKE_WAIT_CAP_MS = 30000;

// One counted would-block wait: the idle routine called with 10, and
// TK_TRANSPORT_FAILED once the allowance is used up or the socket was closed
// meanwhile.  netRead waits through it; so does close's drain for a Read that
// came back without reading anything.
int32_t waitOnce(SecureSocket *record);

int32_t BV_CALL netRead(uint8_t *buffer, uint32_t length, uint32_t *received, SecureSocket *record);
int32_t BV_CALL netWrite(const uint8_t *data, uint32_t length, SecureSocket *record);
int32_t BV_CALL plainSource(uint8_t *destination, uint32_t length, uint32_t *count,
                            SecureSocket *record);
int32_t BV_CALL plainSink(const uint8_t *data, uint32_t length, SecureSocket *record);
