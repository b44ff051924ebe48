// The receive path behind the fake toolkit: each Read delivers plaintext in
// chunks of random sizes and ends with a random status (success, more to
// come, the close alert, a transport failure, another failure), the peer may
// close underneath, and the receive buffer's allocations may fail.  Checked
// against a model of the byte stream: the host gets exactly the bytes that
// were accepted, in order, none twice and none lost; every result is one a
// socket gives; after the close alert the stream ends for good without
// another Read.
#include <string.h>

#include <algorithm>
#include <vector>

#include "brenvale.h"
#include "fuzz_support.h"
#include "socket/secure_socket.h"
#include "socket/socket_ops.h"

namespace {

constexpr SocketHandle LOWER_HANDLE = 7;

bool peerHasClosed = false;
FuzzInput *script = nullptr;
uint64_t accepted = 0;  // stream bytes the library took into its buffer
int64_t allocationsLeft = -1;  // the allocation after this many fails; -1 never

uint8_t streamByte(uint64_t at) { return (uint8_t)(at * 131 + (at >> 8) + 7); }

SocketHandle BV_CALL lowerSocket(int32_t, int32_t, int32_t) { return LOWER_HANDLE; }
int32_t BV_CALL lowerClose(SocketHandle) { return 0; }
int32_t BV_CALL lowerSend(SocketHandle, const char *, int32_t length, int32_t) { return length; }
int32_t BV_CALL lowerRecv(SocketHandle, char *, int32_t, int32_t) {
    if (peerHasClosed) return 0;
    platform.setLastError(WSA_E_WOULDBLOCK);
    return -1;
}

void *failingAllocate(uint32_t size) {
    if (allocationsLeft == 0) {
        allocationsLeft = -1;
        return nullptr;
    }
    if (allocationsLeft > 0) --allocationsLeft;
    return platformDefaults.allocate(size);
}

// One toolkit Read: chunks of plaintext, then a status.
int32_t scriptedRead(FakeIo &io) {
    uint8_t chunks = script->byte() % 4;
    for (uint8_t c = 0; c < chunks; ++c) {
        uint32_t size = script->byte() % 4 == 0 ? script->u16() % 3000 : script->byte() % 40 + 1;
        std::string plain(size, 0);
        for (uint32_t k = 0; k < size; ++k) plain[k] = (char)streamByte(accepted + k);
        if (io.sink(plain) != 0) return TK_OUT_OF_MEMORY;  // the toolkit gives up on this record
        accepted += size;
    }
    switch (script->byte() % 8) {
    case 0: return TK_READ_ACCEPTED;
    case 1: return TK_CLOSE_ALERT;
    case 2: return TK_TRANSPORT_FAILED;
    case 3: return 7;
    case 4: {
        // The peer closes underneath: the toolkit sees its netRead fail.
        peerHasClosed = true;
        std::string got;
        return io.read(100, &got);
    }
    default: return TK_OK;
    }
}

void checkRecordInvariants(SecureSocket *record) {
    if (record->recvBuffer == nullptr) return;
    FUZZ_CHECK(record->recvRead <= record->recvWrite);
    FUZZ_CHECK(record->recvWrite <= record->recvCapacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    resetLibrary();
    FuzzInput in{data, size};
    script = &in;
    peerHasClosed = false;
    accepted = 0;
    allocationsLeft = -1;

    SocketInterface lower = {};
    lower.socket = lowerSocket;
    lower.close = lowerClose;
    lower.send = lowerSend;
    lower.recv = lowerRecv;
    SSLSetLowerInterface(&lower);
    int32_t cell = 0;
    FUZZ_CHECK(SSLEnsureStarted(&cell, 0, 5000, nullptr) == 0);
    fakeToolkit().onRead = scriptedRead;
    SocketHandle handle = secureSocket(2, 1, 0);
    FUZZ_CHECK(handle == LOWER_HANDLE);
    SecureSocket *record = findSecureSocket(handle);
    FUZZ_CHECK(record != nullptr);
    platform.allocate = failingAllocate;

    uint64_t delivered = 0;
    bool ended = false;  // the close alert came with bytes: the stream ends after them
    std::vector<char> buffer;
    for (int call = 0; call < 200 && !in.empty(); ++call) {
        if (in.byte() % 6 == 0) allocationsLeft = in.byte() % 3;
        int32_t length = in.byte() % 5 == 0 ? 0 : (int32_t)(in.u16() % 2000);
        buffer.assign((size_t)length + 1, 0);
        size_t readsBefore = fakeToolkit().count(SLOT_READ);
        uint64_t waiting = accepted - delivered;
        platform.setLastError(0);
        int32_t got = secureRecv(handle, buffer.data(), length, 0);
        bool readCalled = fakeToolkit().count(SLOT_READ) != readsBefore;

        FUZZ_CHECK(got >= -1 && got <= length);
        if (waiting > 0 || ended) FUZZ_CHECK(!readCalled);  // only an empty buffer asks the toolkit
        if (got > 0) {
            for (int32_t k = 0; k < got; ++k)
                FUZZ_CHECK((uint8_t)buffer[k] == streamByte(delivered + k));
            delivered += (uint64_t)got;
            FUZZ_CHECK(got == (int32_t)std::min<uint64_t>(accepted - (delivered - got), (uint64_t)length));
        } else if (got == 0) {
            // The end of the stream, or a receive of length 0.
            FUZZ_CHECK(length == 0 || accepted == delivered);
        } else {
            FUZZ_CHECK(accepted == delivered);  // a failure never hides waiting bytes
            FUZZ_CHECK(!ended);
        }
        if (record->closeAlertReceived) ended = true;
        if (ended && accepted == delivered && length > 0) {
            // Drained after the close alert: 0 for good, no more Read.
            size_t reads = fakeToolkit().count(SLOT_READ);
            FUZZ_CHECK(secureRecv(handle, buffer.data(), length, 0) == 0);
            FUZZ_CHECK(fakeToolkit().count(SLOT_READ) == reads);
        }
        checkRecordInvariants(record);
        FUZZ_CHECK(record->recvBuffer == nullptr ||
                   record->recvWrite - record->recvRead == accepted - delivered);
    }
    allocationsLeft = -1;
    // Whatever is still waiting comes out in order before anything else.
    uint64_t waiting = accepted - delivered;
    while (waiting > 0) {
        buffer.assign(4096, 0);
        size_t reads = fakeToolkit().count(SLOT_READ);
        int32_t got = secureRecv(handle, buffer.data(), 4096, 0);
        FUZZ_CHECK(got > 0 && fakeToolkit().count(SLOT_READ) == reads);
        for (int32_t k = 0; k < got; ++k) FUZZ_CHECK((uint8_t)buffer[k] == streamByte(delivered + k));
        delivered += (uint64_t)got;
        waiting -= (uint64_t)got;
    }
    platform.allocate = platformDefaults.allocate;
    fakeToolkit().onRead = nullptr;
    secureClose(handle);
    FUZZ_CHECK(findSecureSocket(handle) == nullptr);
    FUZZ_CHECK(fakeToolkit().liveSessions.empty());
    script = nullptr;
    resetLibrary();
    return 0;
}
