// The gateway and server-name exports in random sequences, started or not,
// against a model of the lock and refusal rules.  After every step both
// fields are terminated within their 512 bytes, the port is never 0 once
// set, and the toolkit's name check points at the library's own field.
#include <string.h>

#include "fuzz_support.h"

namespace {

struct Model {
    std::string gateway;  // empty: never set
    uint16_t port = 443;
    int32_t locked = 0;
    std::string commonName;
    bool checkRemoved = false;  // the toolkit's name check was removed by a null name
};

bool started() { return state.toolkitTable != nullptr; }

int32_t signAgainstStar(const std::string &text) {
    int c = strcmp(text.c_str(), "*");
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool dottedAddress(const std::string &name) {
    int dots = 0;
    for (char c : name) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

// A name that would not fit is refused, never cut.  Every call after start-up
// but the null one leaves the check registered, refusals included.
int32_t setCommonName(Model &m, const char *name) {
    if (name == nullptr) {
        if (started()) m.checkRemoved = true;
        return 0;
    }
    if (started()) m.checkRemoved = false;
    std::string text = name;
    if (dottedAddress(text) || text.find('.') == std::string::npos || text.size() > 511) {
        m.commonName.clear();
        return 3;
    }
    m.commonName = text;
    return 0;
}

// The gateway's refusal of a name that does not fit is this library's own
// choice (-1, nothing changed); the model follows it.
int32_t setGateway(Model &m, const char *name, int32_t port, int32_t lock) {
    if (m.locked != 0 && lock == 0 && signAgainstStar(m.gateway) != 0)
        return signAgainstStar(m.gateway);
    std::string text = name == nullptr || name[0] == 0 ? "*" : name;
    if (text.size() > 511) return -1;
    m.gateway = text;
    m.port = (uint16_t)port == 0 ? 443 : (uint16_t)port;
    m.locked = lock;
    if (signAgainstStar(m.gateway) != 0) return setCommonName(m, m.gateway.c_str());
    return 0;
}

std::string nameFrom(FuzzInput &in) {
    switch (in.byte() % 6) {
    case 0: return "*";
    case 1: return "!";
    case 2: return "10.1.2.3";
    case 3: return std::string(in.u16() % 700, 'a') + ".example";
    default: return in.text(40);
    }
}

void checkAgainst(const Model &m) {
    FUZZ_CHECK(terminatedWithin(state.gatewayName, sizeof state.gatewayName));
    FUZZ_CHECK(terminatedWithin(state.commonName, sizeof state.commonName));
    FUZZ_CHECK(m.gateway == state.gatewayName);
    FUZZ_CHECK(m.commonName == state.commonName);
    FUZZ_CHECK(m.port == state.gatewayPort && state.gatewayPort != 0);
    FUZZ_CHECK(m.locked == state.gatewayLocked);
    const char *name = nullptr;
    uint16_t port = 0;
    SSLGetGateway(&name, &port);
    FUZZ_CHECK(port == m.port);
    FUZZ_CHECK(m.gateway.empty() ? name == nullptr : name == state.gatewayName);
    const char *common = SSLGetCommonName();
    FUZZ_CHECK(m.commonName.empty() ? common == nullptr : common == state.commonName);
    if (started()) {
        FUZZ_CHECK((fakeToolkit().expectedName == nullptr) == m.checkRemoved);
        if (!m.checkRemoved) FUZZ_CHECK(fakeToolkit().expectedName == state.commonName);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    resetLibrary();
    FuzzInput in{data, size};
    Model m;
    if (in.byte() & 1) {
        int32_t cell = 0;
        FUZZ_CHECK(SSLEnsureStarted(&cell, 0, 0, nullptr) == 0);
    }
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        uint8_t op = in.byte() % 5;
        if (op == 0) {
            bool null = in.byte() % 8 == 0;
            std::string name = nameFrom(in);
            int32_t port = (int32_t)in.u32();
            int32_t lock = in.byte() % 3 == 0 ? 0 : (int32_t)(in.byte() % 2 ? 1 : in.u32());
            const char *text = null ? nullptr : name.c_str();
            int32_t expected = setGateway(m, text, port, lock);
            FUZZ_CHECK(SSLSetGateway(text, port, lock) == expected);
        } else if (op == 1) {
            bool null = in.byte() % 8 == 0;
            std::string name = nameFrom(in);
            const char *text = null ? nullptr : name.c_str();
            int32_t expected = setCommonName(m, text);
            FUZZ_CHECK(SSLSetCommonName(text) == expected);
        } else if (op == 2) {
            if (m.gateway.empty()) m.gateway = "*";
            FUZZ_CHECK(SSLIsDistinctGateway() == signAgainstStar(m.gateway));
        } else if (op == 3) {
            int32_t cell = 0;
            if (!started()) m.checkRemoved = false;  // start-up registers the check
            SSLEnsureStarted(&cell, 0, 0, nullptr);
        } else {
            // Names compared by the toolkit through the library's routine.
            if (fakeToolkit().nameCompare != nullptr && fakeToolkit().expectedName != nullptr) {
                std::string presented = nameFrom(in);
                int32_t r = fakeToolkit().nameCompare(presented.c_str(), fakeToolkit().expectedName);
                FUZZ_CHECK(r == 0 || r == TK_NAME_MISMATCH);
            }
        }
        checkAgainst(m);
    }
    resetLibrary();
    return 0;
}
