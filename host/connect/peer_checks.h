// What the client asks of its TLS peer beyond the chain and name checks: a
// client certificate, public-key pins, a required revocation status.  Each
// goes to the loaded toolkit through an optional export of its own; a
// toolkit without it does not have the feature, and the client says so
// rather than connect without it.
#pragma once

#include <string>

#include "client_options.h"

// Hands the options to the toolkit; false with a reason (a usage error: the
// options, their files, or a toolkit without the feature).
bool applyPeerChecks(const ClientOptions &options, std::string *error);
