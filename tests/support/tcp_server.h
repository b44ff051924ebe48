// A small in-process TCP server on 127.0.0.1 for tests.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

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
