// The tunnels' listening sockets, opened by the parent before any worker is
// forked, so every worker of a section accepts on the same one.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "listen_address.h"
#include "service_log.h"
#include "service_supervisor.h"

namespace {

constexpr int LISTEN_BACKLOG = 1024;

std::string where(const ServiceSection &section) {
    return hostPortText(section.options.listenAddress, section.options.listenPort);
}

int bindListener(const ServiceSection &section) {
    sockaddr_storage at;
    socklen_t length = 0;
    if (!listenSocketAddress(section.options.listenAddress, section.options.listenPort, &at, &length)) {
        logLine("service=" + logValue(section.name) + ": listen address " +
                section.options.listenAddress + " is not an IPv4 or IPv6 address");
        return -1;
    }
    int listener = openListeningSocket(at, length, LISTEN_BACKLOG);
    if (listener < 0)
        logLine("service=" + logValue(section.name) + ": cannot listen on " + where(section) +
                ": " + strerror(errno));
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
