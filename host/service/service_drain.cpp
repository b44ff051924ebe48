// SIGTERM or SIGINT: every listener closed at once, so a new connection is
// refused, and the open ones given drain-timeout to finish.  Workers still
// serving when it runs out, or when a second SIGTERM or SIGINT comes, are
// killed; their connections are the cut ones.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "monotonic_clock.h"
#include "service_log.h"
#include "service_supervisor.h"
#include "systemd.h"

namespace {

uint64_t openConnections(const Supervisor &supervisor) {
    uint64_t open = 0;
    for (const WorkerProcess &worker : supervisor.workers) open += countRead(&worker.slot->active);
    return open;
}

// The workers hold the listeners too; each closes its own on SIGTERM.
void stopAccepting(Supervisor *supervisor) {
    for (Tunnel &tunnel : supervisor->tunnels) {
        close(tunnel.listener);
        tunnel.listener = -1;
    }
    retireWorkers(supervisor, "");
}

int cutTheRest(Supervisor *supervisor, const std::string &why) {
    uint64_t cut = openConnections(*supervisor);
    for (const WorkerProcess &worker : supervisor->workers) kill(worker.pid, SIGKILL);
    for (const WorkerProcess &worker : supervisor->workers) {
        waitpid(worker.pid, nullptr, 0);
        releaseWorkerSlot(worker.slot);
    }
    supervisor->workers.clear();
    relayWorkerLines();
    logLine("drain: " + why + "; " + std::to_string(cut) + " connection(s) cut");
    return 1;
}

}  // namespace

int drainService(Supervisor *supervisor) {
    systemdNotify("STOPPING=1");
    logLine("drain: stopping; " + std::to_string(openConnections(*supervisor)) +
            " connection(s) open, drain-timeout " +
            std::to_string(supervisor->settings.drainTimeoutMs) + " ms");
    stopAccepting(supervisor);
    int64_t deadline = monotonicMilliseconds() + supervisor->settings.drainTimeoutMs;
    while (!supervisor->workers.empty()) {
        int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0)
            return cutTheRest(supervisor, "drain-timeout of " +
                                              std::to_string(supervisor->settings.drainTimeoutMs) +
                                              " ms ran out");
        if (supervisor->cutNow) return cutTheRest(supervisor, "stopped again");
        superviseOnce(supervisor, (int)left);
        reapWorkers(supervisor);
    }
    relayWorkerLines();
    logLine("drain: every connection finished");
    return 0;
}
