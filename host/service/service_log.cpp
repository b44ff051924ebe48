#include "service_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "systemd.h"

namespace {

LogTarget target = LogTarget::Stderr;
std::string fileName;
int fileFd = -1;
bool stamped = true;
int workerPipe[2] = {-1, -1};
std::string partial;  // a worker line not yet ended

std::string rfc3339Now() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[40];
    size_t length = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    snprintf(text + length, sizeof text - length, ".%03dZ", (int)(now.tv_usec / 1000));
    return text;
}

int openFile(const std::string &name) {
    return open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
}

void writeAll(int fd, const std::string &text) {
    const char *at = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = write(fd, at, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        at += written;
        left -= (size_t)written;
    }
}

}  // namespace

bool openServiceLog(const ServiceSettings &settings, std::string *error) {
    target = settings.log;
    stamped = !loggingToJournal();
    if (target == LogTarget::Syslog) openlog("brenvale-connect", LOG_PID, LOG_DAEMON);
    if (target == LogTarget::File) {
        fileName = settings.logFile;
        fileFd = openFile(fileName);
        if (fileFd < 0) {
            *error = "cannot open the log file " + fileName + ": " + strerror(errno);
            return false;
        }
    }
    // The parent never waits on the pipe: it reads what is there.
    if (pipe2(workerPipe, O_CLOEXEC) != 0 || fcntl(workerPipe[0], F_SETFL, O_NONBLOCK) != 0) {
        *error = std::string("cannot make the workers' log pipe: ") + strerror(errno);
        return false;
    }
    return true;
}

void reopenServiceLog() {
    if (target != LogTarget::File) return;
    int reopened = openFile(fileName);
    if (reopened < 0) {
        logLine("log: cannot open " + fileName + " again: " + strerror(errno) +
                "; going on with the old one");
        return;
    }
    dup2(reopened, fileFd);
    close(reopened);
    logLine("log: " + fileName + " opened again");
}

void logLine(const std::string &line) {
    if (target == LogTarget::Syslog) {
        syslog(LOG_INFO, "%s", line.c_str());
        return;
    }
    std::string whole = (stamped ? rfc3339Now() + " " : "") + line + "\n";
    writeAll(target == LogTarget::File ? fileFd : STDERR_FILENO, whole);
}

int workerLogWriteEnd() { return workerPipe[1]; }
int workerLogReadEnd() { return workerPipe[0]; }

void relayWorkerLines() {
    char chunk[8192];
    ssize_t got;
    while ((got = read(workerPipe[0], chunk, sizeof chunk)) > 0) {
        partial.append(chunk, (size_t)got);
        size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            logLine(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
    }
}

