// The service's log: its own lines and every worker's, which reach it
// through one pipe (the workers' standard error), each line written whole to
// the target: standard error, syslog or a file, with an RFC 3339 time in
// front unless the journal adds its own.
#pragma once

#include <string>

#include "service_settings.h"

// False, with the reason, when a log file cannot be opened.
bool openServiceLog(const ServiceSettings &settings, std::string *error);

// SIGUSR1: the file is opened again by its name (logrotate moved it).
void reopenServiceLog();

void logLine(const std::string &line);

// The pipe's end the workers write to, and the one the parent reads.
int workerLogWriteEnd();
int workerLogReadEnd();

// What the workers wrote since the last call, line by line to the target.
void relayWorkerLines();

// value as a key=value line carries it: quoted when it is empty or holds a
// space, a quote or an equals sign.
std::string logValue(const std::string &value);
