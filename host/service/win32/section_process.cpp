// One section of the service in a process of its own (section_process.h):
// the library's state is per process, so sections with different settings
// each need one.  The child reads the same file the parent checked, takes
// its section by name, listens, and runs the shared worker until the
// parent's stop event is set (or Ctrl-C reaches the console).
#include "section_process.h"

#include <winsock2.h>  // before windows.h, which it includes
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include "forwarder_system.h"
#include "service_counters.h"
#include "service_worker.h"

namespace {

constexpr int LISTEN_BACKLOG = 1024;
const char SECTION_VARIABLE[] = "BRENVALE_SERVICE_SECTION";
const char STOP_VARIABLE[] = "BRENVALE_SERVICE_STOP";

const ServiceSection *findSection(const ServiceSettings &settings, const std::string &name) {
    for (const ServiceSection &section : settings.sections)
        if (section.name == name) return &section;
    return nullptr;
}

int openSectionListener(const ServiceSection &section) {
    const ClientOptions &options = section.options;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(options.listenPort);
    int listener = inet_pton(AF_INET, options.listenAddress.c_str(), &at.sin_addr) == 1
                       ? listeningSocket(AF_INET)
                       : -1;
    if (listener >= 0 && bind((SOCKET)(uint32_t)listener, (sockaddr *)&at, sizeof at) == 0 &&
        listen((SOCKET)(uint32_t)listener, LISTEN_BACKLOG) == 0)
        return listener;
    fprintf(stderr, "brenvale-connect: [%s] cannot listen on %s:%u: %s\n", section.name.c_str(),
            options.listenAddress.c_str(), (unsigned)options.listenPort,
            failureText(socketFailure()).c_str());
    if (listener >= 0) plainClose(listener, false);
    return -1;
}

// Waits for the parent's stop event on a thread of its own, then asks the
// worker's loop to stop as Ctrl-C would.
DWORD WINAPI awaitStop(void *event) {
    WaitForSingleObject((HANDLE)event, INFINITE);
    requestForwarderStop();
    return 0;
}

bool watchStopEvent() {
    const char *text = getenv(STOP_VARIABLE);
    HANDLE event = text != nullptr ? (HANDLE)(uintptr_t)strtoul(text, nullptr, 10) : nullptr;
    if (event == nullptr) return true;  // stopped by Ctrl-C alone
    HANDLE thread = CreateThread(nullptr, 0, awaitStop, event, 0, nullptr);
    if (thread == nullptr) return false;
    CloseHandle(thread);
    return true;
}

}  // namespace

const char *sectionOfThisProcess() { return getenv(SECTION_VARIABLE); }

void setSectionOfChild(const char *name, void *stopEvent) {
    SetEnvironmentVariableA(SECTION_VARIABLE, name);
    std::string handle = name != nullptr ? std::to_string((uintptr_t)stopEvent) : "";
    SetEnvironmentVariableA(STOP_VARIABLE, name != nullptr ? handle.c_str() : nullptr);
}

int runSectionHere(const ServiceSettings &settings, const std::string &name) {
    const ServiceSection *section = findSection(settings, name);
    if (section == nullptr) {
        fprintf(stderr, "brenvale-connect: the service file has no section [%s] any more\n",
                name.c_str());
        return 1;
    }
    // Each line ends as on every platform, with a line feed alone.
    _setmode(_fileno(stderr), _O_BINARY);
    // The stop request's wake first: the worker's loop watches it.
    if (catchStopRequests() < 0 || !watchStopEvent()) {
        fprintf(stderr, "brenvale-connect: [%s] cannot wait for the stop request\n", name.c_str());
        return 1;
    }
    int listener = openSectionListener(*section);
    if (listener < 0) return 1;
    fprintf(stderr, "brenvale-connect: [%s] listening on %s:%u, forwarding to %s:%u\n",
            name.c_str(), section->options.listenAddress.c_str(),
            (unsigned)section->options.listenPort, section->options.host.c_str(),
            (unsigned)section->options.port);
    static WorkerCounters counters{};  // this process's own: no metrics on Windows
    runWorker(*section, listener, false, nullptr, &counters);
}
