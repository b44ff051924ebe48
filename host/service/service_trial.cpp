// Settings tried before they are used: each section's library set up as its
// worker would set it up, in a child that ends at once (the library's state
// is per process, so the parent's stays untouched).  A CA file or a password
// file that does not load is found here, and said by the child's own line.
#include <sys/wait.h>
#include <unistd.h>

#include "connection.h"
#include "service_log.h"
#include "service_supervisor.h"

namespace {

bool sectionWouldStart(const ServiceSection &section) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(workerLogWriteEnd(), STDERR_FILENO);
        std::string error;
        ExitStatus failure = EXIT_TRANSFER;
        bool configured = configureLibrary(section.options, &error, &failure);
        if (!configured) {
            std::string line = "service=" + logValue(section.name) + ": " + error + "\n";
            if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
            }
        }
        _exit(configured ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool sectionsWouldStart(const std::vector<ServiceSection> &sections, std::string *failed) {
    for (const ServiceSection &section : sections) {
        if (sectionWouldStart(section)) continue;
        relayWorkerLines();
        *failed = section.name;
        return false;
    }
    return true;
}
