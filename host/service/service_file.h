// The service file: INI, global keys first, then one [NAME] section per
// tunnel.  Every long option of the client is a key of the same name and
// meaning (an option without an argument takes yes or no); a global key is
// the default of every section.
#pragma once

#include <string>

#include "service_settings.h"

// Reads and checks path.  False, with one line "FILE:LINE: ..." naming the
// key in error, for anything it refuses: an unknown key, a section without
// listen or connect, two sections on one address, a relative path.
bool loadServiceFile(const std::string &path, ServiceSettings *settings, std::string *error);

// What --config FILE --check prints: every tunnel it would run, one line each.
std::string describeService(const ServiceSettings &settings);

// --import-stunnel FILE: the service file equivalent to a stunnel
// configuration's client sections, with a comment on each line it cannot
// express and why.  False, with the reason in error, when FILE cannot be read.
bool importStunnel(const std::string &path, std::string *serviceFile, std::string *error);
