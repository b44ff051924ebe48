/*
 * Waits for and reads standard input as plain descriptor 0, with poll and read results passed back
 * unchanged.
 */
#include "input_wait.h"

#include <unistd.h>

int32_t standardInputWaitHandle() { return 0; }

WaitEntry readableEntry(int32_t handle) { return pollfd{handle, POLLIN, 0}; }

long readStandardInput(char *buffer, size_t capacity) { return (long)read(0, buffer, capacity); }

int waitForReady(WaitEntry *entries, size_t count, int milliseconds) {
    return poll(entries, (nfds_t)count, milliseconds);
}
