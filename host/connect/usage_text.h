// The text of --help, made from the option rows (option_table.h).
#pragma once

#include <string>

// With the forwarder's options and usage line or without them.
std::string usageText(bool withForwarder);
// As a build with (or without) the forwarder, the service and a service
// manager to install it in.
std::string usageText(bool withForwarder, bool withService, bool withServiceManager);
