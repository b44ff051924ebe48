#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

std::string findProgram(const std::string &name) {
    const char *path = getenv("PATH");
    std::string directories = std::string(path != nullptr ? path : "") + ":/usr/sbin:/usr/bin:/sbin:/bin";
    std::stringstream list(directories);
    std::string directory;
    while (std::getline(list, directory, ':')) {
        std::string candidate = directory + "/" + name;
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

ChildProcess::ChildProcess(const std::vector<std::string> &arguments, const std::string &logFile)
    : logFile_(logFile) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(pipeEnds[0], 0);
        dup2(log, 1);
        dup2(log, 2);
        close(pipeEnds[1]);
        std::vector<char *> argv;
        for (const std::string &argument : arguments) argv.push_back((char *)argument.c_str());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid_, pid_);
    close(pipeEnds[0]);
    stdin_ = pipeEnds[1];
    signal(SIGPIPE, SIG_IGN);
}

void ChildProcess::input(const std::string &text) {
    if (stdin_ >= 0 && write(stdin_, text.data(), text.size()) < 0) {}
}

// FIONREAD on the pipe's writing end counts the bytes still in the pipe.
bool ChildProcess::inputTaken(int milliseconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int unread = 0;
        if (ioctl(stdin_, FIONREAD, &unread) != 0) return false;
        if (unread == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(5 * 1000);
    }
}

bool ChildProcess::running() {
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::string ChildProcess::log() const {
    std::ifstream file(logFile_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool ChildProcess::logShows(const std::string &text, int milliseconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(10 * 1000);
    }
    return true;
}

ChildProcess::~ChildProcess() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 200; i++) {
        if (waitpid(pid_, nullptr, WNOHANG) != 0) {
            kill(-pid_, SIGKILL);  // anything the child left in its group
            return;
        }
        usleep(10 * 1000);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}
