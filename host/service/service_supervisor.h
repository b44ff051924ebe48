// The parent's state: its tunnels, each with the listening socket it owns,
// and the worker processes serving them.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "service_counters.h"
#include "service_settings.h"

struct Tunnel {
    ServiceSection section;
    int listener = -1;
};

struct WorkerProcess {
    pid_t pid = -1;
    std::string service;
    WorkerCounters *slot = nullptr;
    int64_t startedMs = 0;
    bool retiring = false;  // told to stop: not started again when it ends
};

struct Supervisor {
    ServiceSettings settings;
    std::vector<Tunnel> tunnels;
    std::vector<WorkerProcess> workers;
    ServiceCounters *counters = nullptr;
    int metricsListener = -1;
    bool stopping = false;
    bool cutNow = false;  // a second SIGTERM or SIGINT: the drain ends at once
    int64_t nextWatchdogMs = -1;
};

// One turn of the parent's loop, for at most timeoutMs: the workers' log
// lines, the metrics page, the signals (reload, drain, reopen) and the
// workers that ended.
void superviseOnce(Supervisor *supervisor, int timeoutMs);

// Starts settings.workers worker processes for tunnel; false when none
// could be.
bool startWorkers(Supervisor *supervisor, const Tunnel &tunnel);

// Tells the workers of service (every one when service is empty) to stop
// accepting and end once their connections have.
void retireWorkers(Supervisor *supervisor, const std::string &service);

// Reaps the workers that ended, starting again those that were not told to.
void reapWorkers(Supervisor *supervisor);

// SIGHUP: the file read again and its tunnels brought up, or the old
// settings kept whole.
void reloadService(Supervisor *supervisor);

// SIGTERM, SIGINT: the exit status.
int drainService(Supervisor *supervisor);

// The section's listening socket, taken from socket activation when one of
// its name was passed, else opened; -1 after logging why.
int openTunnelListener(const ServiceSection &section,
                       std::vector<std::pair<std::string, int>> *activated);

// Whether a worker with these settings could start: each section's library
// set up in a child of its own.  The reason is logged by the child.
bool sectionsWouldStart(const std::vector<ServiceSection> &sections, std::string *failed);
