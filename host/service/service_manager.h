// The system's service manager, where the program installs itself as a
// service (--install-service NAME --config FILE) and is removed from it
// (--uninstall-service NAME): Windows' (win32/service_manager.cpp); on POSIX
// systemd runs the unit the package ships instead (posix/).
#pragma once

#include <string>

#include "service_settings.h"

// settings: the checked file, which the service runs.  The exit status.
int installService(const std::string &name, const ServiceSettings &settings);
int uninstallService(const std::string &name);
