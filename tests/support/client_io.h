// The client's side of a connection driven through the toolkit's slots
// directly: a record the transport callbacks get as their SecureSocket, and
// the four callbacks over it.  The plaintext ones are plain memory; the
// network ones are the platform's (a non-blocking POSIX socket that the
// reader waits on in short steps, or a blocking Winsock socket with its own
// receive time-out).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "brenvale_toolkit.h"

#if defined(_WIN32)
typedef uintptr_t TestSocket;  // a Winsock SOCKET
#else
typedef int TestSocket;
#endif

struct ClientIo {
    TestSocket fd = (TestSocket)-1;
    int waitLimit = 3000;     // would-blocks (1 ms each) before netRead answers 4
    int waits = 0;
    int netReads = 0;
    size_t bytesWritten = 0;  // ciphertext through netWrite
    std::string sent;         // plaintext for plainSource
    size_t sendPosition = 0;
    std::string received;     // plaintext from plainSink
    int sinkFailures = 0;     // plainSink answers 9 this many times first, as a full buffer does
    std::vector<std::string> *writes = nullptr;  // when set, each netWrite's bytes
    SecureSocket *record() { return (SecureSocket *)this; }
};

int32_t BV_CALL testNetRead(uint8_t *buffer, uint32_t length, uint32_t *received,
                            SecureSocket *record);
int32_t BV_CALL testNetWrite(const uint8_t *data, uint32_t length, SecureSocket *record);
int32_t BV_CALL testPlainSource(uint8_t *destination, uint32_t length, uint32_t *count,
                                SecureSocket *record);
int32_t BV_CALL testPlainSink(const uint8_t *data, uint32_t length, SecureSocket *record);
