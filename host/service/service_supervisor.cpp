// runService: the parent process.  It opens every tunnel's listener (or
// takes it from socket activation), forks the workers, and then only waits:
// for the workers' log lines, the metrics page's clients, its signals and
// its workers' ends.  It never serves a connection itself.
#include "service.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "monotonic_clock.h"
#include "option_values.h"
#include "service_log.h"
#include "service_metrics.h"
#include "service_signals.h"
#include "service_supervisor.h"
#include "systemd.h"

namespace {

constexpr int EXIT_NOT_STARTED = 1;

// Counts the processors this process may run on, not those of the machine: pinned to 2 of 16, it
// gets 2. When the mask cannot be read the answer is 1, so workers = auto still starts something.
uint32_t usableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    int count = CPU_COUNT(&allowed);
    return count > 0 ? (uint32_t)count : 1;
}

// nextWatchdogMs is -1 until the first notice, so the first call sends one at once and later calls
// wait for the deadline. Without a watchdog interval it stays -1, and superviseOnce then leaves
// its timeout alone.
void keepWatchdog(Supervisor *supervisor) {
    uint64_t interval = systemdWatchdogIntervalMs();
    if (interval == 0) return;
    int64_t now = monotonicMilliseconds();
    if (supervisor->nextWatchdogMs >= 0 && now < supervisor->nextWatchdogMs) return;
    systemdNotify("WATCHDOG=1");
    supervisor->nextWatchdogMs = now + (int64_t)interval;
}

// The sockets passed by socket activation that no section named.
void closeUnclaimed(const std::vector<std::pair<std::string, int>> &activated) {
    for (const auto &[name, fd] : activated) {
        logLine("socket activation passed a socket named " + logValue(name) +
                " and no section has that name: closed");
        close(fd);
    }
}

bool openTunnels(Supervisor *supervisor) {
    std::vector<std::pair<std::string, int>> activated = systemdActivatedSockets();
    for (const ServiceSection &section : supervisor->settings.sections) {
        Tunnel tunnel;
        tunnel.section = section;
        // What is still in activated after this loop gets closed below, so a socket a section
        // takes must have left the list by then.
        tunnel.listener = openTunnelListener(section, &activated);
        if (tunnel.listener < 0) return false;
        supervisor->tunnels.push_back(tunnel);
    }
    closeUnclaimed(activated);
    return true;
}

bool writePidFile(const std::string &path) {
    if (path.empty()) return true;
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    fprintf(file, "%ld\n", (long)getpid());
    // The text is buffered until here, so a full disk may show only in fclose's result.
    return fclose(file) == 0;
}

// The order matters: the log opens first because later failures are told through it, and the
// counters are mapped before any fork so that parent and workers share them. On false, whatever
// was already started is left for runService to take down.
bool start(Supervisor *supervisor) {
    ServiceSettings &settings = supervisor->settings;
    std::string error;
    if (!openServiceLog(settings, &error) || !catchServiceSignals()) {
        // An empty error means the log opened and the signal pipe failed, so errno holds the
        // reason.
        fprintf(stderr, "brenvale-connect: %s\n", error.empty() ? strerror(errno) : error.c_str());
        return false;
    }
    if (settings.workersAuto) settings.workers = usableProcessors();
    // With 0 workers startWorkers would start none and report failure.
    if (settings.workers == 0) settings.workers = 1;
    supervisor->counters = mapServiceCounters();
    if (supervisor->counters == nullptr) {
        logLine(std::string("cannot map the workers' counters: ") + strerror(errno));
        return false;
    }
    if (!settings.metricsAddress.empty()) {
        supervisor->metricsListener = openMetricsListener(settings, &error);
        if (supervisor->metricsListener < 0) {
            logLine(error);
            return false;
        }
    }
    std::string failed;
    // Tried before any tunnel's listener is opened, so bad settings end the start before a client
    // can connect to a socket opened here.
    if (!sectionsWouldStart(settings.sections, &failed)) {
        logLine("service=" + logValue(failed) + ": its settings do not load; not started");
        return false;
    }
    if (!openTunnels(supervisor)) return false;
    if (!writePidFile(settings.pidFile)) {
        logLine("cannot write the pid file " + settings.pidFile + ": " + strerror(errno));
        return false;
    }
    // startWorkers fails only when not one worker started, so a tunnel with 3 of its 4 workers
    // still counts as started.
    for (const Tunnel &tunnel : supervisor->tunnels)
        if (!startWorkers(supervisor, tunnel)) return false;
    return true;
}

void logListening(const Supervisor &supervisor) {
    for (const Tunnel &tunnel : supervisor.tunnels) {
        const ClientOptions &options = tunnel.section.options;
        logLine("service=" + logValue(tunnel.section.name) + " listening=" +
                hostPortText(options.listenAddress, options.listenPort) +
                " destination=" + logValue(hostPortText(options.host, options.port)) +
                " workers=" + std::to_string(supervisor.settings.workers));
    }
}

void takeSignals(Supervisor *supervisor) {
    for (int number : takeServiceSignals()) {
        // Several workers ending together may raise a single SIGCHLD, so reapWorkers collects
        // every ended child, not one per signal.
        if (number == SIGCHLD) reapWorkers(supervisor);
        if (number == SIGUSR1) reopenServiceLog();
        if (number == SIGHUP && !supervisor->stopping) reloadService(supervisor);
        // A second one (Ctrl-C again) does not wait out the drain.
        if (number == SIGTERM || number == SIGINT) {
            // cutNow takes the old value of stopping, so this line must stay ahead of the next:
            // the first SIGTERM leaves cutNow false, the second makes it true.
            supervisor->cutNow = supervisor->stopping;
            supervisor->stopping = true;
        }
    }
}

}  // namespace

void superviseOnce(Supervisor *supervisor, int timeoutMs) {
    keepWatchdog(supervisor);
    if (supervisor->nextWatchdogMs >= 0) {
        int64_t untilWatchdog = supervisor->nextWatchdogMs - monotonicMilliseconds();
        if (untilWatchdog < 0) untilWatchdog = 0;
        // A negative timeoutMs means no limit, so with 4000 ms left to the watchdog, -1 becomes
        // 4000 while 500 stays 500.
        if (timeoutMs < 0 || untilWatchdog < timeoutMs) timeoutMs = (int)untilWatchdog;
    }
    pollfd waited[3] = {{serviceSignalFd(), POLLIN, 0},
                        {workerLogReadEnd(), POLLIN, 0},
                        {supervisor->metricsListener, POLLIN, 0}};
    // The metrics entry stands last so that the count can leave it out when there is no listener.
    int count = supervisor->metricsListener >= 0 ? 3 : 2;
    // An interrupted poll is no failure: revents are still 0, so nothing below runs and the next
    // turn finds the signal's byte in the pipe.
    if (poll(waited, (nfds_t)count, timeoutMs) < 0 && errno != EINTR) {
        logLine(std::string("waiting failed: ") + strerror(errno));
        return;
    }
    // Relayed ahead of the signals, so lines already waiting from a worker are logged before
    // reapWorkers reports its end.
    if (waited[1].revents != 0) relayWorkerLines();
    if (count == 3 && waited[2].revents != 0) answerMetricsRequests(*supervisor);
    if (waited[0].revents != 0) takeSignals(supervisor);
}

int runService(const ServiceSettings &settings) {
    Supervisor supervisor;
    supervisor.settings = settings;
    if (!start(&supervisor)) {
        // What started is taken down again; nothing was served.
        supervisor.stopping = true;
        // The empty name selects all workers and marks them as retiring. The SIGKILL that follows
        // leaves them no time to drain.
        retireWorkers(&supervisor, "");
        for (const WorkerProcess &worker : supervisor.workers) kill(worker.pid, SIGKILL);
        return EXIT_NOT_STARTED;
    }
    logListening(supervisor);
    // Sent only after start succeeded, when each tunnel has its listener and at least one worker
    // was forked for it.
    systemdNotify("READY=1");
    while (!supervisor.stopping) superviseOnce(&supervisor, -1);
    int status = drainService(&supervisor);
    // Removed after the drain, so the file stands while connections are still finishing.
    if (!settings.pidFile.empty()) unlink(settings.pidFile.c_str());
    return status;
}
