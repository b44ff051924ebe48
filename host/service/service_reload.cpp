// SIGHUP: the file (for --listen, the files the command line names) read
// again and tried before anything changes.  A file that no longer parses, a
// section whose CA or password file no longer loads, or a new listener that
// cannot open keeps the running settings whole.  Otherwise every section's
// workers are told to stop accepting and finish their own connections (they
// go on byte for byte), new workers take the listener with the new settings,
// removed sections stop listening, and added ones start.
#include <time.h>
#include <unistd.h>

#include "service_file.h"
#include "service_log.h"
#include "service_supervisor.h"
#include "systemd.h"

namespace {

uint64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
}

bool sameListener(const ServiceSection &a, const ServiceSection &b) {
    return a.options.listenAddress == b.options.listenAddress &&
           a.options.listenPort == b.options.listenPort;
}

// The running tunnel a new section keeps the listener of: same name, same
// address.
Tunnel *keptTunnel(Supervisor *supervisor, const ServiceSection &section) {
    for (Tunnel &tunnel : supervisor->tunnels)
        if (tunnel.section.name == section.name && sameListener(tunnel.section, section))
            return &tunnel;
    return nullptr;
}

bool reloadFailed(Supervisor *supervisor, const std::string &why) {
    countAdd(&supervisor->counters->reloads[RELOAD_FAILED], 1);
    logLine("reload: " + why + "; the running settings stay");
    return false;
}

// The new set of tunnels, each with its listener: kept, or opened now.
// Nothing running is touched; on failure what was opened is closed.
bool nextTunnels(Supervisor *supervisor, const ServiceSettings &next, std::vector<Tunnel> *tunnels) {
    std::vector<std::pair<std::string, int>> none;
    for (const ServiceSection &section : next.sections) {
        Tunnel tunnel;
        tunnel.section = section;
        Tunnel *kept = keptTunnel(supervisor, section);
        tunnel.listener = kept != nullptr ? kept->listener : openTunnelListener(section, &none);
        if (tunnel.listener >= 0) {
            tunnels->push_back(tunnel);
            continue;
        }
        for (const Tunnel &opened : *tunnels)
            if (keptTunnel(supervisor, opened.section) == nullptr) close(opened.listener);
        return false;
    }
    return true;
}

bool isIn(const std::vector<Tunnel> &tunnels, int listener) {
    for (const Tunnel &tunnel : tunnels)
        if (tunnel.listener == listener) return true;
    return false;
}

// --listen has no file: its tunnel is the command line's, and a reload
// reads again the CA and password files it names.
bool nextSettings(Supervisor *supervisor, ServiceSettings *next) {
    if (supervisor->settings.file.empty()) {
        *next = supervisor->settings;
        return true;
    }
    std::string error;
    return loadServiceFile(supervisor->settings.file, next, &error) ||
           reloadFailed(supervisor, error);
}

bool reloadFrom(Supervisor *supervisor) {
    ServiceSettings next;
    if (!nextSettings(supervisor, &next)) return false;
    std::string failed;
    if (!sectionsWouldStart(next.sections, &failed))
        return reloadFailed(supervisor, "service=" + logValue(failed) + " does not load");
    std::vector<Tunnel> tunnels;
    if (!nextTunnels(supervisor, next, &tunnels))
        return reloadFailed(supervisor, "a new listener could not be opened");
    retireWorkers(supervisor, "");
    for (const Tunnel &old : supervisor->tunnels)
        if (!isIn(tunnels, old.listener)) close(old.listener);
    supervisor->tunnels = tunnels;
    // The service's own keys that a running process can take; log, metrics
    // and pid-file stay as they were at the start.
    supervisor->settings.sections = next.sections;
    supervisor->settings.drainTimeoutMs = next.drainTimeoutMs;
    if (!next.workersAuto) supervisor->settings.workers = next.workers != 0 ? next.workers : 1;
    for (const Tunnel &tunnel : supervisor->tunnels) startWorkers(supervisor, tunnel);
    countAdd(&supervisor->counters->reloads[RELOAD_OK], 1);
    std::string read = supervisor->settings.file.empty() ? "the command line's files"
                                                         : supervisor->settings.file;
    logLine("reload: " + read + " read again: " + std::to_string(tunnels.size()) + " tunnel(s)");
    return true;
}

}  // namespace

void reloadService(Supervisor *supervisor) {
    systemdNotify("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(monotonicMicroseconds()));
    reloadFrom(supervisor);
    systemdNotify("READY=1");
}
