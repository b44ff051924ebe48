#include "service_metrics.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <vector>

namespace {

// A client that has not sent its request in this long gets no page: the
// parent's loop is not held by it.
constexpr int REQUEST_WAIT_MS = 1000;

struct ServiceTotals {
    uint64_t connections[RESULT_KINDS] = {};
    uint64_t active = 0;
    uint64_t bytesUp = 0;
    uint64_t bytesDown = 0;
    uint64_t handshakes[HANDSHAKE_BUCKETS] = {};
    uint64_t handshakeCount = 0;
    uint64_t handshakeMsSum = 0;
    uint64_t resumed = 0;
};

void addSlot(ServiceTotals *totals, const WorkerCounters &slot) {
    for (int i = 0; i < RESULT_KINDS; ++i) totals->connections[i] += countRead(&slot.connections[i]);
    totals->active += countRead(&slot.active);
    totals->bytesUp += countRead(&slot.bytesUp);
    totals->bytesDown += countRead(&slot.bytesDown);
    for (int i = 0; i < HANDSHAKE_BUCKETS; ++i) totals->handshakes[i] += countRead(&slot.handshakes[i]);
    totals->handshakeCount += countRead(&slot.handshakeCount);
    totals->handshakeMsSum += countRead(&slot.handshakeMsSum);
    totals->resumed += countRead(&slot.resumed);
}

// Every service running or that ever had a worker, in name order.
std::map<std::string, ServiceTotals> totalsByService(const Supervisor &supervisor) {
    std::map<std::string, ServiceTotals> totals;
    for (const Tunnel &tunnel : supervisor.tunnels) totals[tunnel.section.name];
    for (const WorkerCounters &slot : supervisor.counters->slots)
        if (slot.service[0] != 0) addSlot(&totals[slot.service], slot);
    return totals;
}

std::string labelValue(const std::string &value) {
    std::string escaped;
    for (char c : value) {
        if (c == '\\' || c == '"') escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return "\"" + escaped + "\"";
}

void family(std::string *page, const char *name, const char *type, const char *help) {
    *page += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void sample(std::string *page, const std::string &name, const std::string &labels, uint64_t value) {
    *page += name + "{" + labels + "} " + std::to_string(value) + "\n";
}

void handshakeHistogram(std::string *page, const std::map<std::string, ServiceTotals> &totals) {
    family(page, "brenvale_handshake_seconds", "histogram",
           "Time from accepting a connection to the end of its TLS handshake.");
    for (const auto &[service, total] : totals) {
        std::string label = "service=" + labelValue(service);
        uint64_t within = 0;
        for (int i = 0; i < HANDSHAKE_BUCKETS; ++i) {
            within += total.handshakes[i];
            char bound[32];
            snprintf(bound, sizeof bound, "%g", HANDSHAKE_BOUNDS_MS[i] / 1000.0);
            sample(page, "brenvale_handshake_seconds_bucket", label + ",le=\"" + bound + "\"", within);
        }
        sample(page, "brenvale_handshake_seconds_bucket", label + ",le=\"+Inf\"", total.handshakeCount);
        char sum[64];
        snprintf(sum, sizeof sum, "%.3f", total.handshakeMsSum / 1000.0);
        *page += "brenvale_handshake_seconds_sum{" + label + "} " + sum + "\n";
        sample(page, "brenvale_handshake_seconds_count", label, total.handshakeCount);
    }
}

bool isLoopback(const std::string &address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

void answerOne(int client, const Supervisor &supervisor) {
    std::string request;
    char chunk[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
        pollfd readable{client, POLLIN, 0};
        if (poll(&readable, 1, REQUEST_WAIT_MS) <= 0) return;
        ssize_t got = recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        request.append(chunk, (size_t)got);
    }
    bool wanted = request.rfind("GET /metrics ", 0) == 0 || request.rfind("GET /metrics?", 0) == 0;
    std::string body = wanted ? metricsPage(supervisor) : "not found: the page is /metrics\n";
    std::string answer = std::string(wanted ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                         "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                         "Content-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body;
    const char *at = answer.data();
    size_t left = answer.size();
    while (left > 0) {
        pollfd writable{client, POLLOUT, 0};
        if (poll(&writable, 1, REQUEST_WAIT_MS) <= 0) return;
        ssize_t sent = send(client, at, left, MSG_NOSIGNAL);
        if (sent <= 0) return;
        at += sent;
        left -= (size_t)sent;
    }
}

}  // namespace

int openMetricsListener(const ServiceSettings &settings, std::string *error) {
    std::string where = settings.metricsAddress + ":" + std::to_string(settings.metricsPort);
    if (!settings.metricsAllowRemote && !isLoopback(settings.metricsAddress)) {
        *error = "metrics = " + where +
                 " is outside the loopback range (metrics-allow-remote = yes allows it)";
        return -1;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(settings.metricsPort);
    if (inet_pton(AF_INET, settings.metricsAddress.c_str(), &at.sin_addr) != 1) {
        *error = "metrics = " + where + ": not a dotted IPv4 address";
        return -1;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    if (listener >= 0) setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener < 0 || bind(listener, (sockaddr *)&at, sizeof at) != 0 || listen(listener, 16) != 0) {
        *error = "cannot listen on metrics = " + where + ": " + strerror(errno);
        if (listener >= 0) close(listener);
        return -1;
    }
    return listener;
}

std::string metricsPage(const Supervisor &supervisor) {
    std::map<std::string, ServiceTotals> totals = totalsByService(supervisor);
    std::string page;
    family(&page, "brenvale_connections_total", "counter", "Connections ended, by result.");
    for (const auto &[service, total] : totals)
        for (int i = 0; i < RESULT_KINDS; ++i)
            sample(&page, "brenvale_connections_total",
                   "service=" + labelValue(service) + ",result=\"" + CONNECTION_RESULT_NAMES[i] + "\"",
                   total.connections[i]);
    family(&page, "brenvale_connections_active", "gauge", "Connections open now.");
    for (const auto &[service, total] : totals)
        sample(&page, "brenvale_connections_active", "service=" + labelValue(service), total.active);
    family(&page, "brenvale_bytes_total", "counter",
           "Bytes forwarded: up from the clients, down to them.");
    for (const auto &[service, total] : totals) {
        sample(&page, "brenvale_bytes_total", "service=" + labelValue(service) + ",direction=\"up\"",
               total.bytesUp);
        sample(&page, "brenvale_bytes_total",
               "service=" + labelValue(service) + ",direction=\"down\"", total.bytesDown);
    }
    handshakeHistogram(&page, totals);
    family(&page, "brenvale_handshakes_resumed_total", "counter", "Handshakes that resumed a session.");
    for (const auto &[service, total] : totals)
        sample(&page, "brenvale_handshakes_resumed_total", "service=" + labelValue(service),
               total.resumed);
    family(&page, "brenvale_reloads_total", "counter", "Reloads (SIGHUP), by result.");
    sample(&page, "brenvale_reloads_total", "result=\"ok\"",
           countRead(&supervisor.counters->reloads[RELOAD_OK]));
    sample(&page, "brenvale_reloads_total", "result=\"failed\"",
           countRead(&supervisor.counters->reloads[RELOAD_FAILED]));
    family(&page, "brenvale_workers", "gauge", "Worker processes running.");
    page += "brenvale_workers " + std::to_string(supervisor.workers.size()) + "\n";
    return page;
}

void answerMetricsRequests(const Supervisor &supervisor) {
    for (;;) {
        int client = accept4(supervisor.metricsListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        answerOne(client, supervisor);
        close(client);
    }
}
