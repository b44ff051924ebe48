// The tunnels' listening sockets, opened by the parent before any worker is
// forked, so every worker of a section accepts on the same one.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service_log.h"
#include "service_supervisor.h"

namespace {

constexpr int LISTEN_BACKLOG = 1024;

std::string where(const ServiceSection &section) {
    return section.options.listenAddress + ":" + std::to_string(section.options.listenPort);
}

int bindListener(const ServiceSection &section) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(section.options.listenPort);
    if (inet_pton(AF_INET, section.options.listenAddress.c_str(), &at.sin_addr) != 1) {
        logLine("service=" + logValue(section.name) + ": listen address " +
                section.options.listenAddress + " is not a dotted IPv4 address");
        return -1;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    if (listener >= 0) setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener < 0 || bind(listener, (sockaddr *)&at, sizeof at) != 0 ||
        listen(listener, LISTEN_BACKLOG) != 0) {
        logLine("service=" + logValue(section.name) + ": cannot listen on " + where(section) +
                ": " + strerror(errno));
        if (listener >= 0) close(listener);
        return -1;
    }
    return listener;
}

}  // namespace

int openTunnelListener(const ServiceSection &section,
                       std::vector<std::pair<std::string, int>> *activated) {
    for (auto passed = activated->begin(); passed != activated->end(); ++passed) {
        if (passed->first != section.name) continue;
        int listener = passed->second;
        activated->erase(passed);
        fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
        fcntl(listener, F_SETFD, FD_CLOEXEC);
        return listener;
    }
    return bindListener(section);
}
