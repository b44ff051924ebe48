// Inside a worker process: the forwarder's loop over its section's
// listener, each connection's end logged as one key=value line (and its
// beginning under -v) and counted in the worker's slot.
#pragma once

#include "service_counters.h"
#include "service_settings.h"

// Never returns: the process ends with the forwarder's status.  shared:
// other workers accept on the same listener; all: every worker's counters,
// slot among them.
[[noreturn]] void runWorker(const ServiceSection &section, int listener, bool shared,
                            const ServiceCounters *all, WorkerCounters *slot);
