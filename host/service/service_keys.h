// The keys of the service itself, written in the global part of a service
// file: log, metrics, metrics-allow-remote, workers, drain-timeout, pid-file.
#pragma once

#include <string>

#include "service_settings.h"

bool isServiceKey(const std::string &key);

// Applies one key's value; false, with why (naming neither file nor line),
// when the value is not of the key's kind.
bool applyServiceKey(ServiceSettings *settings, const std::string &key, const std::string &value,
                     std::string *why);

// Why metrics cannot serve on its address, or "": a metrics page tells how
// the tunnels are used, so it stays on loopback unless the file says otherwise.
std::string metricsAddressFault(const ServiceSettings &settings);

// A path a service may use: absolute, since a service's working directory
// is not the operator's.
bool absolutePath(const std::string &path);
