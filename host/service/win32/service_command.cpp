// The service runs on POSIX only; this build says so.
#include "service_command.h"

#include <stdio.h>

#include "exit_status.h"

bool serviceCommandGiven(const ClientOptions &options) {
    return !options.configFile.empty() || !options.importStunnelFile.empty() || options.checkOnly;
}

int runServiceCommand(const ClientOptions &) {
    fprintf(stderr, "brenvale-connect: --config and --import-stunnel are not built on Windows\n");
    return EXIT_USAGE;
}
