// The parses of the client's option values, each refusing what is not
// wholly its kind (a sign, an exponent, a unit, a stray character).
// parsePortNumber and unusableHostFault, which the gateway from the
// environment uses too, are declared in client_options.h.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "client_options.h"

// Milliseconds: 0 to 999999999 in decimal digits (0 means the default).
bool parseMilliseconds(const std::string &text, uint32_t *value);

// A count of things: 1 to 999999999 in decimal digits.
bool parseCount(const std::string &text, uint32_t *value);

// "name:port", or "name" alone (port 0) unless portRequired; an IPv6
// address as "[address]:port", or "[address]" or bare without a port.  The
// host comes without brackets.
bool splitHostPort(const std::string &text, std::string *host, uint16_t *port, bool portRequired);

// "host:port" as the command line takes it back: an IPv6 address in
// brackets, "[::1]:443".
std::string hostPortText(const std::string &host, uint16_t port);

// A list of them separated by commas, blanks around each allowed; false
// when one is empty or does not split.
bool splitHostPortList(const std::string &text, bool portRequired, std::vector<HostPort> *list);

bool oneOf(const std::string &text, std::initializer_list<const char *> names);
