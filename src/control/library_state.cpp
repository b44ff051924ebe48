#include "library_state.h"

#include <string.h>

#include "platform/platform.h"
#include "socket/registry.h"

namespace {

// The load values; every field not named here is zero, empty or null.
constexpr LibraryState loadState() {
    LibraryState s{};
    s.timeoutMs = DEFAULT_TIMEOUT_MS;
    s.gatewayPort = DEFAULT_GATEWAY_PORT;
    s.protocolVersion = 1;
    s.poolOutputCount = POOL_OUTPUT_LIMIT;
    return s;
}

}  // namespace

LibraryState state = loadState();

void libraryStateReset() { state = loadState(); }

void libraryStateRelease() {
    registryRelease(state.registry);
    for (char *name : state.nameTable) platform.release(name);
    platform.release(state.toolkitTable);
    libraryStateReset();
}
