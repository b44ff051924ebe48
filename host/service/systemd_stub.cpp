// Stand-ins for the systemd interface until its implementation is merged:
// nothing is said to systemd and no socket is taken from it.
#include "systemd.h"

bool systemdNotify(const std::string &) { return false; }

uint64_t systemdWatchdogIntervalMs() { return 0; }

std::vector<std::pair<std::string, int>> systemdActivatedSockets() { return {}; }

bool loggingToJournal() { return false; }
