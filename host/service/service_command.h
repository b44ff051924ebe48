// brenvale-connect --config FILE [--check] and --import-stunnel FILE.
#pragma once

#include "client_options.h"

bool serviceCommandGiven(const ClientOptions &options);

// Runs the command; its exit status.  A service file in error exits 2
// before anything listens.
int runServiceCommand(const ClientOptions &options);

// --listen ADDRESS:PORT: a service of one tunnel from the command line (POSIX;
// Windows runs the forwarder itself).
int runListenCommand(const ClientOptions &options);
