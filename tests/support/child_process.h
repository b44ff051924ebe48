// Programs a test starts (servers on 127.0.0.1, clients): child processes,
// each stopped (its whole process group) by its id when its handle goes,
// also when a test fails.
#pragma once

#include <string>
#include <vector>

// The full path of a program, or empty when it is not installed.
std::string findProgram(const std::string &name);

class ChildProcess {
public:
    // Output goes to logFile; stdin is a pipe the test can write to.
    ChildProcess(const std::vector<std::string> &arguments, const std::string &logFile);
    ~ChildProcess();  // SIGTERM to the group, then SIGKILL after 2 s
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    void input(const std::string &text);  // written to the child's stdin
    // Waits until the child has read all its input so far, so that the next
    // input comes to it in a read of its own; false after a generous bound.
    bool inputTaken(int milliseconds = 60000) const;
    bool running();
    std::string log() const;
    // Waits until the log holds text; false after a generous bound.
    bool logShows(const std::string &text, int milliseconds = 60000) const;
private:
    int pid_ = -1;
    int stdin_ = -1;
    std::string logFile_;
};
