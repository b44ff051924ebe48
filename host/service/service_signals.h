// The parent's signals, each turned into a byte on a pipe its loop waits
// on, so no signal is handled in the middle of anything else.
#pragma once

#include <vector>

// Catches SIGHUP, SIGTERM, SIGINT, SIGUSR1 and SIGCHLD; false when the pipe
// cannot be made.
bool catchServiceSignals();

// The end the loop waits on.
int serviceSignalFd();

// The signals that came since the last call, in order.
std::vector<int> takeServiceSignals();

// In a new worker: the parent's dispositions undone (SIGHUP and SIGUSR1 are
// the parent's alone: a worker ignores them).
void releaseServiceSignals();
