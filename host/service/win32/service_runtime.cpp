// The service on Windows: the parent checks the file, starts one child
// process per section (section_process.h) and waits.  There is no fork, and
// the library's state is per process, so a section is a process: workers
// stays 1.  A stop (Ctrl-C, or the console closing) sets the children's stop
// event; each stops accepting and finishes its open connections, and the
// parent waits for them at most drain-timeout, then ends the rest: exit 0
// when all finished, 1 when some were cut (how many is logged).
#include "service.h"

#include <winsock2.h>  // before windows.h, which it includes
#include <windows.h>

#include <io.h>
#include <stdio.h>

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

// log = FILE: this process's standard error, and so the children's too.
bool openLog(const ServiceSettings &settings) {
    if (settings.log != LogTarget::File) return true;
    if (freopen(settings.logFile.c_str(), "ab", stderr) == nullptr) return false;
    setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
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
    startup.hStdError = inheritable((HANDLE)_get_osfhandle(_fileno(stderr)));
    std::wstring commandLine = GetCommandLineW();
    PROCESS_INFORMATION started{};
    setSectionOfChild(child->section.c_str(), childStop);
    BOOL made = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &started);
    setSectionOfChild(nullptr, nullptr);
    if (!made) {
        fprintf(stderr, "brenvale-connect: [%s] could not be started (%lu)\n",
                child->section.c_str(), (unsigned long)GetLastError());
        return false;
    }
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
    fprintf(stderr, "brenvale-connect: [%s] ended with status %lu\n", child->section.c_str(),
            (unsigned long)exitStatusOf(child->process));
    return true;
}

size_t stillRunning(const std::vector<Child> &children) {
    size_t running = 0;
    for (const Child &child : children) running += child.ended ? 0 : 1;
    return running;
}

int drain(std::vector<Child> &children, HANDLE childStop, uint32_t drainTimeoutMs) {
    fprintf(stderr, "brenvale-connect: stopping: %zu sections finish their open connections "
                    "(at most %u ms)\n",
            stillRunning(children), (unsigned)drainTimeoutMs);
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
        fputs("brenvale-connect: stopped: every connection finished\n", stderr);
        return EXIT_OK;
    }
    fprintf(stderr, "brenvale-connect: stopped: the drain's time ran out, %zu sections cut\n", cut);
    return EXIT_TRANSFER;
}

bool writePidFile(const ServiceSettings &settings) {
    if (settings.pidFile.empty()) return true;
    FILE *file = fopen(settings.pidFile.c_str(), "w");
    if (file == nullptr) return false;
    fprintf(file, "%lu\n", (unsigned long)GetCurrentProcessId());
    return fclose(file) == 0;
}

int superviseSections(const ServiceSettings &settings) {
    std::string fault = unsupported(settings);
    if (!fault.empty()) {
        fprintf(stderr, "brenvale-connect: %s: %s\n", settings.file.c_str(), fault.c_str());
        return EXIT_USAGE;
    }
    if (!openLog(settings) || !writePidFile(settings)) {
        fprintf(stderr, "brenvale-connect: cannot write the log file or the pid file\n");
        return EXIT_TRANSFER;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE childStop = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    parentStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (childStop == nullptr || parentStop == nullptr) return EXIT_TRANSFER;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    std::vector<Child> children;
    for (const ServiceSection &section : settings.sections) {
        children.push_back(Child{section.name});
        if (!startChild(&children.back(), childStop)) children.back().ended = true;
    }
    fprintf(stderr, "brenvale-connect: service started: %zu sections from %s\n",
            stillRunning(children), settings.file.c_str());
    bool stopped = false;
    while (!stopped && stillRunning(children) > 0) awaitEvent(children, true, INFINITE, &stopped);
    if (!stopped) {
        fputs("brenvale-connect: every section has ended\n", stderr);
        return EXIT_TRANSFER;
    }
    return drain(children, childStop, settings.drainTimeoutMs);
}

}  // namespace

int runService(const ServiceSettings &settings) {
    const char *section = sectionOfThisProcess();
    if (section != nullptr) return runSectionHere(settings, section);
    return superviseSections(settings);
}
