// No service manager is spoken to here: systemd starts the service from
// the unit the package ships.
#include "service_manager.h"

#include <stdio.h>

#include "exit_status.h"

namespace {

int refuse(const char *option) {
    fprintf(stderr,
            "brenvale-connect: %s is for the Windows service manager; under systemd use the "
            "unit brenvale-connect@.service\n",
            option);
    return EXIT_USAGE;
}

}  // namespace

int installService(const std::string &, const ServiceSettings &) { return refuse("--install-service"); }

int uninstallService(const std::string &) { return refuse("--uninstall-service"); }
