// Why a text cannot be a certificate name.  The rule is the toolkits' own
// (dns_name.h): labels of letters, digits, hyphens and underscores, 1 to 63
// characters each, at most 253 characters, one trailing dot allowed.  A
// certificate name must be one: the TLS name indication carries the whole
// text, so a name that is anything else could be checked as a different one.
#pragma once

#include <string>

// What keeps name from being a plain DNS name, or empty when it is one.
std::string plainDnsNameFault(const std::string &name);

// The text with every byte outside printable ASCII written as \xNN, for messages.
std::string printable(const std::string &text);
