// What brenvale-connect says to and takes from systemd, where it runs under
// it: the notify protocol (NOTIFY_SOCKET), socket activation (LISTEN_FDS) and
// the journal (JOURNAL_STREAM).  Each is a no-op or empty where the variable
// is not set.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// Sends one notification ("READY=1", "STOPPING=1", ...) to NOTIFY_SOCKET;
// false when it is not set or the datagram could not be sent.
bool systemdNotify(const std::string &state);

// Half of WATCHDOG_USEC in milliseconds, when the watchdog is on and meant
// for this process (WATCHDOG_PID); else 0.
uint64_t systemdWatchdogIntervalMs();

// The sockets passed to this process (LISTEN_PID, LISTEN_FDS, from
// descriptor 3), each with its name from LISTEN_FDNAMES ("unknown" without
// one).  Taken once: the variables are then unset, so children do not see
// them.
std::vector<std::pair<std::string, int>> systemdActivatedSockets();

// Whether standard error goes to the journal (JOURNAL_STREAM), which adds
// its own time to every line.
bool loggingToJournal();
