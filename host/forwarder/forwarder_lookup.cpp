// Each name's last good answer is kept.  A fresh lookup runs on a detached
// thread of its own and fills a shared record; the fibers that need it look
// at the record in short steps of time, so no descriptor is spent on it and
// the loop goes on meanwhile.  A failed lookup is not kept: the next
// connection asks again.
#include "forwarder_lookup.h"

#include <string.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brenvale_host.h"
#include "forwarder_system.h"
#include "forwarder_fiber.h"
#include "host_entry_storage.h"

namespace {

// How often a fiber waiting for a lookup looks whether it has ended.
constexpr int64_t LOOKUP_STEP_MS = 5;

struct Lookup {
    std::atomic<bool> done{false};
    std::vector<uint32_t> addresses;  // empty: it failed
    int32_t error = 0;                // the lower interface's number, when it failed
};

struct Known {
    std::vector<uint32_t> addresses;  // the last good answer
    bool distrusted = false;          // a connect to one of them failed
    std::shared_ptr<Lookup> running;  // a lookup under way
};

std::map<std::string, Known> known;

// What the entry handed out points into, as the plain interface's own.
HostEntryStorage storage;

HostEntry *entryOf(const char *name, const std::vector<uint32_t> &addresses) {
    return fillHostEntry(&storage, name, addresses.data(), (uint32_t)addresses.size());
}

// The plain lookup, on whichever thread calls it (its entry and last error
// are that thread's own).
void lookUp(const std::string &name, Lookup *into) {
    HostEntry *entry = hostLowerInterface()->hostByName(name.c_str());
    if (entry == nullptr || entry->addressList == nullptr) {
        into->error = threadLastError();
    } else {
        for (char **at = entry->addressList; *at != nullptr; ++at) {
            uint32_t address = 0;
            memcpy(&address, *at, 4);
            into->addresses.push_back(address);
        }
    }
    into->done.store(true, std::memory_order_release);
}

std::shared_ptr<Lookup> startLookup(const std::string &name) {
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([name, lookup] { lookUp(name, lookup.get()); }).detach();
    } catch (...) {
        lookUp(name, lookup.get());  // no thread to be had: at once, as at start
    }
    return lookup;
}

void waitFor(const Lookup &lookup) {
    while (!lookup.done.load(std::memory_order_acquire)) {
        FiberWait wait;
        wait.deadlineMs = monotonicMilliseconds() + LOOKUP_STEP_MS;
        fiberSuspend(&wait);
    }
}

// The lookup's answer becomes the kept one (its first reader takes it in).
void settle(Known *name, const std::shared_ptr<Lookup> &lookup) {
    if (name->running != lookup) return;
    name->running.reset();
    if (lookup->addresses.empty()) return;
    name->addresses = lookup->addresses;
    name->distrusted = false;
}

}  // namespace

HostEntry *BV_CALL lookupHost(const char *name) {
    if (name == nullptr) return hostLowerInterface()->hostByName(name);
    Known &entry = known[name];
    if (!entry.addresses.empty() && !entry.distrusted) return entryOf(name, entry.addresses);
    std::shared_ptr<Lookup> lookup = entry.running;
    if (lookup == nullptr) {
        if (fiberCurrent() == nullptr) {
            lookup = std::make_shared<Lookup>();
            lookUp(name, lookup.get());
        } else {
            lookup = startLookup(name);
        }
        entry.running = lookup;
    }
    waitFor(*lookup);
    settle(&entry, lookup);  // a map's elements stay where they are
    if (lookup->addresses.empty()) {
        setThreadLastError(lookup->error);
        return nullptr;
    }
    return entryOf(name, lookup->addresses);
}

void lookupDistrust(const void *address) {
    uint32_t failed = 0;
    memcpy(&failed, address, 4);
    for (auto &[name, entry] : known)
        for (uint32_t kept : entry.addresses)
            if (kept == failed) entry.distrusted = true;
}
