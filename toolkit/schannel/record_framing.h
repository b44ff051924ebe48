// TLS record boundaries in the bytes received so far.  The toolkit reads
// from the transport one record at a time and never past the record in
// progress, so no complete record (the peer's close alert behind its last
// data, say) ever waits inside the toolkit while the host waits for the
// socket to become readable.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t RECORD_HEADER_BYTES = 5;
// The largest TLS 1.2 ciphertext fragment (2^14 + 2048) behind its header.
constexpr size_t RECORD_MAX = RECORD_HEADER_BYTES + 16384 + 2048;
constexpr uint8_t RECORD_TYPE_ALERT = 21;

// Where the record in progress ends: the end of the first record that is not
// complete in the used bytes (or of its header while that is incomplete), or
// used itself when the bytes end on a record boundary.
size_t pendingRecordEnd(const uint8_t *bytes, size_t used);

// The length of the first record, header included, when it is complete; else 0.
size_t firstRecordLength(const uint8_t *bytes, size_t used);
