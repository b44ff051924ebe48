// metrics = ADDRESS:PORT: Prometheus's text format at /metrics, the
// workers' counters summed by service.
#pragma once

#include <stdint.h>

#include <string>

#include "service_supervisor.h"

// -1 with the reason when it cannot listen, or the address is outside the
// loopback range and metrics-allow-remote is not set.
int openMetricsListener(const ServiceSettings &settings, std::string *error);

// The page as it stands.
std::string metricsPage(const Supervisor &supervisor);

// Answers every request waiting on the listener.
void answerMetricsRequests(const Supervisor &supervisor);
