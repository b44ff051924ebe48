// The parent's side of the workers: forking them over a tunnel's listener,
// telling them to stop, and starting again one that died.  A worker's death
// cuts only its own connections: the listener and the others stay.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include "monotonic_clock.h"
#include "service_log.h"
#include "service_signals.h"
#include "service_supervisor.h"
#include "service_worker.h"

namespace {

// A worker that dies sooner than this after its start is started again only
// this long after it: a section whose workers cannot run does not spin.
constexpr int64_t RESTART_PAUSE_MS = 1000;

// In the child: its listener on descriptor 3, the log pipe as standard
// error, and nothing else of the parent's.
void keepOnlyWorkerDescriptors(int listener) {
    dup2(workerLogWriteEnd(), STDERR_FILENO);
    if (listener != 3) {
        dup2(listener, 3);
    }
#ifdef __linux__
    syscall(SYS_close_range, 4U, ~0U, 0U);
#else
    for (int fd = 4; fd < 1024; ++fd) close(fd);
#endif
}

pid_t forkWorker(const Tunnel &tunnel, bool shared, const ServiceCounters *all,
                 WorkerCounters *slot) {
    pid_t pid = fork();
    if (pid != 0) return pid;
#ifdef __linux__
    // A parent killed outright takes its workers with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    releaseServiceSignals();
    keepOnlyWorkerDescriptors(tunnel.listener);
    runWorker(tunnel.section, 3, shared, all, slot);
}

std::string endText(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

const Tunnel *tunnelNamed(const Supervisor &supervisor, const std::string &name) {
    for (const Tunnel &tunnel : supervisor.tunnels)
        if (tunnel.section.name == name) return &tunnel;
    return nullptr;
}

bool startOne(Supervisor *supervisor, const Tunnel &tunnel) {
    WorkerCounters *slot = takeWorkerSlot(supervisor->counters, tunnel.section.name);
    if (slot == nullptr) {
        logLine("service=" + logValue(tunnel.section.name) + ": no counter slot left for a worker");
        return false;
    }
    // With one worker, the listener is shared only for the moment a reload
    // hands it from the old worker to the new one.
    pid_t pid = forkWorker(tunnel, supervisor->settings.workers > 1, supervisor->counters, slot);
    if (pid < 0) {
        releaseWorkerSlot(slot);
        logLine("service=" + logValue(tunnel.section.name) + ": cannot start a worker: " +
                strerror(errno));
        return false;
    }
    WorkerProcess worker;
    worker.pid = pid;
    worker.service = tunnel.section.name;
    worker.slot = slot;
    worker.startedMs = monotonicMilliseconds();
    supervisor->workers.push_back(worker);
    logLine("service=" + logValue(tunnel.section.name) + " worker=" + std::to_string(pid) +
            " started");
    return true;
}

// A worker that lived only briefly waits out the pause first.
void startAgain(Supervisor *supervisor, const WorkerProcess &ended) {
    const Tunnel *tunnel = tunnelNamed(*supervisor, ended.service);
    if (tunnel == nullptr) return;
    int64_t lived = monotonicMilliseconds() - ended.startedMs;
    if (lived < RESTART_PAUSE_MS) usleep((useconds_t)(RESTART_PAUSE_MS - lived) * 1000);
    startOne(supervisor, *tunnel);
}

}  // namespace

bool startWorkers(Supervisor *supervisor, const Tunnel &tunnel) {
    uint32_t started = 0;
    for (uint32_t i = 0; i < supervisor->settings.workers; ++i)
        if (startOne(supervisor, tunnel)) started += 1;
    return started > 0;
}

void retireWorkers(Supervisor *supervisor, const std::string &service) {
    for (WorkerProcess &worker : supervisor->workers) {
        if (worker.retiring || (!service.empty() && worker.service != service)) continue;
        worker.retiring = true;
        kill(worker.pid, SIGTERM);
    }
}

void reapWorkers(Supervisor *supervisor) {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        for (size_t i = 0; i < supervisor->workers.size(); ++i) {
            if (supervisor->workers[i].pid != pid) continue;
            WorkerProcess ended = supervisor->workers[i];
            supervisor->workers.erase(supervisor->workers.begin() + (long)i);
            uint64_t cut = releaseWorkerSlot(ended.slot);
            bool expected = ended.retiring && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (expected) break;
            logLine("service=" + logValue(ended.service) + ": worker " + std::to_string(pid) +
                    " ended with " + endText(status) + ", " + std::to_string(cut) +
                    " connection(s) cut" +
                    (ended.retiring || supervisor->stopping ? "" : "; starting another"));
            if (!ended.retiring && !supervisor->stopping) startAgain(supervisor, ended);
            break;
        }
    }
}
