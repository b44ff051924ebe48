// Runs the service's tunnels until SIGTERM or SIGINT (a drain), reloading on
// SIGHUP and reopening a log file on SIGUSR1; the exit status: 0 when every
// connection finished, 1 when the drain's time ran out or it could not start.
#pragma once

#include "service_settings.h"

int runService(const ServiceSettings &settings);
