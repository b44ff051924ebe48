// runService under test over a service file read by the service's own
// reader: the client's --config without the rest of its command line.
// Usage: service_test FILE
#include <stdio.h>

#include <string>

#include "client_platform.h"
#include "service.h"
#include "service_file.h"

int main(int argc, char **argv) {
    std::string error;
    ServiceSettings settings;
    if (argc != 2 || !prepareClientProcess(&error) || !loadServiceFile(argv[1], &settings, &error)) {
        fprintf(stderr, "service_test: %s\n", argc != 2 ? "usage: service_test FILE" : error.c_str());
        return 2;
    }
    return runService(settings);
}
