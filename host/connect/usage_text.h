// The text of --help, made from the option rows (option_table.h).
#pragma once

#include <string>

// With the forwarder's options and usage line or without them.
std::string usageText(bool withForwarder);
// As a build with the forwarder (or without) and the service (or without).
std::string usageText(bool withForwarder, bool withService);
