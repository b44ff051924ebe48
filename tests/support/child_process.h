// Servers for the end-to-end tests: child processes on 127.0.0.1 only, each
// stopped (its whole process group) when its handle goes, also when a test
// fails; and small in-process TCP servers on loopback.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A port on 127.0.0.1 that was free a moment ago.
uint16_t freePort();
// Waits until 127.0.0.1:port accepts connections; false after the bound,
// which is generous: a loaded machine or a sanitizer build starts servers slowly.
bool waitForPort(uint16_t port, int milliseconds = 60000);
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

// Accepts on 127.0.0.1:port() and runs the script for each connection on a
// thread of its own, until destroyed.
class TcpServer {
public:
    explicit TcpServer(std::function<void(int fd)> perConnection);
    ~TcpServer();
    uint16_t port() const { return port_; }
private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::function<void(int)> perConnection_;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
    std::atomic<bool> stopping_{false};
};
