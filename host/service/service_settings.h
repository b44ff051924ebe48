// brenvale-connect as a service: the tunnels one process runs, as a service
// file describes them (--config FILE) or as --listen gives one.  Each
// section's ClientOptions hold every client option, the global part's keys
// first, then the section's own; listen and connect are the section's
// listen = [ADDRESS:]PORT and connect = HOST:PORT.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "client_options.h"

enum class LogTarget { Stderr, Syslog, File };

struct ServiceSection {
    std::string name;      // the [NAME] of its section
    std::string file;      // where it was written, for messages
    int line = 0;
    ClientOptions options;  // listen set: listenAddress, listenPort, host, port
};

struct ServiceSettings {
    std::string file;  // the service file read, "" for --listen
    LogTarget log = LogTarget::Stderr;
    std::string logFile;         // log = FILE
    std::string metricsAddress;  // metrics = ADDRESS:PORT; "" when none
    uint16_t metricsPort = 0;
    bool metricsAllowRemote = false;
    uint32_t workers = 1;  // worker processes per section; workers = auto fills it at start
    bool workersAuto = false;
    uint32_t drainTimeoutMs = 30000;
    std::string pidFile;
    std::vector<ServiceSection> sections;
};
