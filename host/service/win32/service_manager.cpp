// Installing and removing the service in Windows' service manager.  The
// service runs this program with --config and the file's absolute path
// (service_runtime.cpp takes the manager's connection then), starts at boot,
// as LocalSystem.  A service has no standard error, so its file must say
// log = FILE.
#include "service_manager.h"

#include <winsock2.h>  // before windows.h, which it includes
#include <windows.h>

#include <stdio.h>

#include "exit_status.h"

namespace {

constexpr DWORD STOP_STEP_MS = 100;

std::wstring wide(const std::string &text) {
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring converted(length > 0 ? (size_t)length : 1, L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &converted[0], length);
    converted.resize(wcslen(converted.c_str()));
    return converted;
}

int failed(const char *what, const std::string &name) {
    fprintf(stderr, "brenvale-connect: %s '%s' failed: Windows error %lu\n", what, name.c_str(),
            (unsigned long)GetLastError());
    return EXIT_TRANSFER;
}

// The program and the file, each quoted, as the service's command line.
std::wstring serviceCommandLine(const std::string &file) {
    wchar_t program[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    wchar_t full[MAX_PATH + 1] = {};
    GetFullPathNameW(wide(file).c_str(), MAX_PATH, full, nullptr);
    return L"\"" + std::wstring(program) + L"\" --config \"" + full + L"\"";
}

// Asks a running service to stop and waits while it drains (the wait hint
// it reports says how long).
void stopService(SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return;
    DWORD waited = 0;
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
           waited <= status.dwWaitHint + STOP_STEP_MS * 50) {
        Sleep(STOP_STEP_MS);
        waited += STOP_STEP_MS;
    }
}

}  // namespace

int installService(const std::string &name, const ServiceSettings &settings) {
    if (settings.log != LogTarget::File) {
        fprintf(stderr, "brenvale-connect: %s: a service has no standard error: set log = FILE\n",
                settings.file.c_str());
        return EXIT_USAGE;
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) return failed("opening the service manager for", name);
    std::wstring serviceName = wide(name);
    std::wstring commandLine = serviceCommandLine(settings.file);
    SC_HANDLE service = CreateServiceW(manager, serviceName.c_str(), serviceName.c_str(),
                                       SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       commandLine.c_str(), nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
    if (service == nullptr) {
        int status = failed("installing the service", name);
        CloseServiceHandle(manager);
        return status;
    }
    fprintf(stderr, "brenvale-connect: service '%s' installed, running %s\n", name.c_str(),
            settings.file.c_str());
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return EXIT_OK;
}

int uninstallService(const std::string &name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return failed("opening the service manager for", name);
    SC_HANDLE service = OpenServiceW(manager, wide(name).c_str(),
                                     SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (service == nullptr) {
        int status = failed("finding the service", name);
        CloseServiceHandle(manager);
        return status;
    }
    stopService(service);
    bool removed = DeleteService(service) != 0;
    int status = removed ? EXIT_OK : failed("removing the service", name);
    if (removed) fprintf(stderr, "brenvale-connect: service '%s' removed\n", name.c_str());
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return status;
}
