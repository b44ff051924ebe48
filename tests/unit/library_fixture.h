// A clean library for every test: the load state, the platform's own
// entries, a fresh fake toolkit and no pending thread error.
#pragma once

#include <gtest/gtest.h>

#include "brenvale.h"
#include "brenvale_toolkit.h"
#include "control/library_state.h"
#include "fake_toolkit.h"
#include "platform/platform.h"

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        libraryStateRelease();
        platformRestore();
        fakeReset();
        platform.setLastError(0);
    }
    void TearDown() override {
        platformRestore();
        libraryStateRelease();
    }

    // Starts the library behind the fake toolkit; the test fails unless it starts.
    void start(uint32_t timeoutMs = 5000, IdleCallback idle = nullptr) {
        int32_t cell = 0;
        ASSERT_EQ(SSLEnsureStarted(&cell, 0, timeoutMs, idle), 0);
    }
};

// Counts the platform allocator's live blocks and can fail the Nth allocation.
struct AllocationWatch {
    static void install(int64_t failAt = -1);  // -1: never fail
    static int64_t live();                     // blocks allocated and not released
    static int64_t allocations();              // allocations attempted since install
};
