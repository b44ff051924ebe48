#include "connect_bound.h"

#include <atomic>

#include "brenvale_host.h"

namespace {

// Choice: 30 seconds by default, the longest wait the library allows a
// handshake, so an unanswered connect fails in the same time a silent
// handshake does.
std::atomic<uint32_t> boundMs{30000};

}  // namespace

void hostSetConnectTimeout(uint32_t milliseconds) { boundMs.store(milliseconds == 0 ? 1 : milliseconds); }

uint32_t connectBoundMilliseconds() { return boundMs.load(); }
