// Shared helpers of the fuzz targets: reading the input as a stream of
// choices, a clean library between runs, and a hard stop on a broken invariant.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "control/library_state.h"
#include "fake_toolkit.h"
#include "names/name_table.h"
#include "platform/platform.h"
#include "socket/registry.h"

// Stops the run so libFuzzer keeps the input that broke the invariant.
#define FUZZ_CHECK(condition)                                                       \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__,    \
                    #condition);                                                    \
            abort();                                                                \
        }                                                                           \
    } while (0)

// The input, consumed front to back; past its end every read gives zeros.
struct FuzzInput {
    const uint8_t *data;
    size_t size;

    bool empty() const { return size == 0; }
    uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint16_t u16() { return (uint16_t)(byte() | (byte() << 8)); }
    uint32_t u32() { return (uint32_t)u16() | ((uint32_t)u16() << 16); }
    // Up to maxLength bytes, the length chosen by the input.
    std::string text(size_t maxLength) {
        size_t length = u16() % (maxLength + 1);
        if (length > size) length = size;
        std::string out((const char *)data, length);
        data += length;
        size -= length;
        return out;
    }
    std::string rest() {
        std::string out((const char *)data, size);
        data += size;
        size = 0;
        return out;
    }
};

// Releases what a run left in the library and puts everything back to its
// load value, the fake toolkit included.
inline void resetLibrary() {
    setenv(FAKE_TOOLKIT_PERMISSION, "1", 1);  // a fuzz run is a test: the fake may start
    platformRestore();
    libraryStateRelease();
    fakeReset();
}

inline bool terminatedWithin(const char *field, size_t size) {
    for (size_t k = 0; k < size; ++k)
        if (field[k] == 0) return true;
    return false;
}
