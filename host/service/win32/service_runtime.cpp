// The service on Windows: the parent checks the file, starts one child
// process per section (section_process.h) and waits.  There is no fork, and
// the library's state is per process, so a section is a process: workers
// stays 1.  A stop (Ctrl-C, the console closing, or the service manager's
// stop) sets the children's stop event; each stops accepting and finishes
// its open connections, and the parent waits for them at most drain-timeout,
// then ends the rest: exit 0 when all finished, 1 when some were cut (how
// many is logged).
//
// Started by the service manager (a service whose command line is
// brenvale-connect --config FILE), the parent runs as that service: the
// dispatcher's connection fails at once for a program started otherwise,
// which then runs in its console.  A service has no standard error: its
// file must say log = FILE.
#include "service.h"

#include <winsock2.h>  // before windows.h, which it includes
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "exit_status.h"
#include "monotonic_clock.h"
#include "section_process.h"

namespace {

struct Child {
    std::string section;
    HANDLE process = nullptr;
    bool ended = false;
};

HANDLE parentStop = nullptr;

// A line of the parent's own to its standard error (the log), written to
// the descriptor: a service's process starts without a standard error
// stream, and the descriptor is all openLog can give it.
void say(const char *format, ...) {
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if ((size_t)length >= sizeof line) length = sizeof line - 1;
    _write(2, line, (unsigned)length);
}

// As the service manager's service.
const ServiceSettings *managedSettings = nullptr;
SERVICE_STATUS_HANDLE managedStatus = nullptr;
int managedExit = EXIT_OK;

BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    SetEvent(parentStop);
    return TRUE;
}

// What the Windows build does not have, refused before anything starts.
std::string unsupported(const ServiceSettings &settings) {
    if (settings.log == LogTarget::Syslog)
        return "log = syslog is not on Windows: use log = stderr or log = FILE";
    if (!settings.metricsAddress.empty()) return "metrics is not built on Windows";
    if (settings.workers > 1 && !settings.workersAuto)
        return "workers = " + std::to_string(settings.workers) +
               ": Windows runs one process per section (workers = 1)";
    if (settings.sections.size() >= MAXIMUM_WAIT_OBJECTS)
        return "at most " + std::to_string(MAXIMUM_WAIT_OBJECTS - 1) + " sections on Windows";
    return "";
}

// log = FILE: this process's standard error, and so the children's too.  A
// service's process has none to begin with: the file becomes descriptor 2.
bool openLog(const ServiceSettings &settings) {
    if (settings.log != LogTarget::File) return true;
    int file = _open(settings.logFile.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY,
                     _S_IREAD | _S_IWRITE);
    if (file < 0) return false;
    bool moved = file == 2 || _dup2(file, 2) == 0;
    if (file != 2) _close(file);
    return moved;
}

// The children's job: closed when this process ends however it ends, which
// ends them too, so a parent killed leaves no section listening.  Null when
// the system gives none; the children then outlive a parent that is killed.
HANDLE childrenJob() {
    static HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made != nullptr && !SetInformationJobObject(made, JobObjectExtendedLimitInformation,
                                                        &limits, sizeof limits)) {
            CloseHandle(made);
            made = nullptr;
        }
        return made;
    }();
    return job;
}

HANDLE inheritable(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

bool startChild(Child *child, HANDLE childStop) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
    startup.hStdError = inheritable((HANDLE)_get_osfhandle(2));
    std::wstring commandLine = GetCommandLineW();
    PROCESS_INFORMATION started{};
    setSectionOfChild(child->section.c_str(), childStop);
    // Suspended until it is in the job, so nothing of it runs outside.
    BOOL made = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                               nullptr, nullptr, &startup, &started);
    setSectionOfChild(nullptr, nullptr);
    if (!made) {
        say("brenvale-connect: [%s] could not be started (%lu)\n",
                child->section.c_str(), (unsigned long)GetLastError());
        return false;
    }
    if (childrenJob() != nullptr) AssignProcessToJobObject(childrenJob(), started.hProcess);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    child->process = started.hProcess;
    return true;
}

DWORD exitStatusOf(HANDLE process) {
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    return status;
}

// Waits at most timeoutMs (INFINITE: no limit) for the stop or a child's
// end; false when neither came.  A child that ended is logged.
bool awaitEvent(std::vector<Child> &children, bool withStop, DWORD timeoutMs, bool *stopped) {
    std::vector<HANDLE> handles;
    std::vector<Child *> owners;
    if (withStop) handles.push_back(parentStop), owners.push_back(nullptr);
    for (Child &child : children)
        if (!child.ended) handles.push_back(child.process), owners.push_back(&child);
    if (handles.empty()) return false;
    DWORD woke = WaitForMultipleObjects((DWORD)handles.size(), handles.data(), FALSE, timeoutMs);
    if (woke < WAIT_OBJECT_0 || woke >= WAIT_OBJECT_0 + handles.size()) return false;
    Child *child = owners[woke - WAIT_OBJECT_0];
    if (child == nullptr) {
        *stopped = true;
        return true;
    }
    child->ended = true;
    say("brenvale-connect: [%s] ended with status %lu\n", child->section.c_str(),
            (unsigned long)exitStatusOf(child->process));
    return true;
}

size_t stillRunning(const std::vector<Child> &children) {
    size_t running = 0;
    for (const Child &child : children) running += child.ended ? 0 : 1;
    return running;
}

int drain(std::vector<Child> &children, HANDLE childStop, uint32_t drainTimeoutMs) {
    say("brenvale-connect: stopping: %u sections finish their open connections (at most %u ms)\n",
        (unsigned)stillRunning(children), (unsigned)drainTimeoutMs);
    SetEvent(childStop);
    int64_t deadline = monotonicMilliseconds() + drainTimeoutMs;
    bool stopped = false;
    while (stillRunning(children) > 0) {
        int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0 || !awaitEvent(children, false, (DWORD)left, &stopped)) break;
    }
    size_t cut = stillRunning(children);
    for (Child &child : children)
        if (!child.ended) TerminateProcess(child.process, EXIT_TRANSFER);
    if (cut == 0) {
        say("brenvale-connect: stopped: every connection finished\n");
        return EXIT_OK;
    }
    say("brenvale-connect: stopped: the drain's time ran out, %u sections cut\n", (unsigned)cut);
    return EXIT_TRANSFER;
}

// A section whose process ended while the service runs is started again,
// as a worker is on other systems: its own connections were cut, the other
// sections' go on.  The pause keeps a section that cannot start from
// spinning; a stop during it is taken at once.  True when the stop came.
constexpr DWORD RESTART_PAUSE_MS = 1000;

bool restartEnded(std::vector<Child> &children, HANDLE childStop) {
    if (WaitForSingleObject(parentStop, RESTART_PAUSE_MS) == WAIT_OBJECT_0) return true;
    for (Child &child : children) {
        if (!child.ended) continue;
        CloseHandle(child.process);
        child.process = nullptr;
        child.ended = !startChild(&child, childStop);
        if (!child.ended) say("brenvale-connect: [%s] started again\n", child.section.c_str());
    }
    return false;
}

bool writePidFile(const ServiceSettings &settings) {
    if (settings.pidFile.empty()) return true;
    FILE *file = fopen(settings.pidFile.c_str(), "w");
    if (file == nullptr) return false;
    fprintf(file, "%lu\n", (unsigned long)GetCurrentProcessId());
    return fclose(file) == 0;
}

int superviseSections(const ServiceSettings &settings, void (*started)()) {
    std::string fault = unsupported(settings);
    if (!fault.empty()) {
        say("brenvale-connect: %s: %s\n", settings.file.c_str(), fault.c_str());
        return EXIT_USAGE;
    }
    if (!openLog(settings) || !writePidFile(settings)) {
        say("brenvale-connect: cannot write the log file or the pid file\n");
        return EXIT_TRANSFER;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE childStop = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    if (childStop == nullptr) return EXIT_TRANSFER;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    std::vector<Child> children;
    for (const ServiceSection &section : settings.sections) {
        children.push_back(Child{section.name});
        if (!startChild(&children.back(), childStop)) children.back().ended = true;
    }
    say("brenvale-connect: service started: %u sections from %s\n",
        (unsigned)stillRunning(children), settings.file.c_str());
    if (started != nullptr) started();
    bool stopped = false;
    while (!stopped && stillRunning(children) > 0) {
        if (!awaitEvent(children, true, INFINITE, &stopped) || stopped) continue;
        stopped = restartEnded(children, childStop);
    }
    if (!stopped) {
        say("brenvale-connect: every section has ended\n");
        return EXIT_TRANSFER;
    }
    return drain(children, childStop, settings.drainTimeoutMs);
}

void reportManaged(DWORD state, DWORD exitCode, DWORD waitHintMs) {
    static DWORD checkPoint = 0;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    // The service's own status: the manager shows it beside its own code.
    status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
    status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : ++checkPoint;
    status.dwWaitHint = waitHintMs;
    SetServiceStatus(managedStatus, &status);
}

void reportRunning() { reportManaged(SERVICE_RUNNING, 0, 0); }

// The drain may take drain-timeout; the manager is told so, with room to end.
constexpr DWORD STOP_ROOM_MS = 5000;

DWORD WINAPI onManagerControl(DWORD control, DWORD, void *, void *) {
    if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN)
        return ERROR_CALL_NOT_IMPLEMENTED;
    reportManaged(SERVICE_STOP_PENDING, 0, managedSettings->drainTimeoutMs + STOP_ROOM_MS);
    SetEvent(parentStop);
    return NO_ERROR;
}

void WINAPI runManaged(DWORD, wchar_t **) {
    managedStatus = RegisterServiceCtrlHandlerExW(L"", onManagerControl, nullptr);
    if (managedStatus == nullptr) return;
    reportManaged(SERVICE_START_PENDING, 0, STOP_ROOM_MS);
    managedExit = managedSettings->log == LogTarget::File ? superviseSections(*managedSettings, reportRunning)
                                                          : EXIT_USAGE;
    reportManaged(SERVICE_STOPPED, (DWORD)managedExit, 0);
}

}  // namespace

int runService(const ServiceSettings &settings) {
    const char *section = sectionOfThisProcess();
    if (section != nullptr) return runSectionHere(settings, section);
    parentStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (parentStop == nullptr) return EXIT_TRANSFER;
    managedSettings = &settings;
    SERVICE_TABLE_ENTRYW services[] = {{const_cast<wchar_t *>(L""), runManaged}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(services)) return managedExit;
    return superviseSections(settings, nullptr);
}
