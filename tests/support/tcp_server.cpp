#include "tcp_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback.h"

TcpServer::TcpServer(std::function<void(int fd)> perConnection)
    : perConnection_(std::move(perConnection)) {
    signal(SIGPIPE, SIG_IGN);
    listener_ = listenOnLoopback(port_);
    acceptor_ = std::thread([this] {
        for (;;) {
            pollfd wait{listener_, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0) {
                if (stopping_) return;
                continue;
            }
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            connections_.emplace_back([this, fd] {
                perConnection_(fd);
                close(fd);
            });
        }
    });
}

TcpServer::~TcpServer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread &connection : connections_) connection.join();
    close(listener_);
}
