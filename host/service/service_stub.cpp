// Stands in for the service runtime until it is built: --config FILE is
// checked, then this says why nothing runs.
#include <stdio.h>

#include "service.h"

int runService(const ServiceSettings &) {
    fprintf(stderr, "brenvale-connect: the service runtime is not built yet\n");
    return 1;
}
