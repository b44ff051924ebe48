// The values of the client's peer-check options, as the command line and the
// service file give them (the toolkit checks them again).
#pragma once

#include <string>

// The thumbprint of a --cert value in the Windows store form
// CurrentUser\MY\THUMBPRINT (40 hex digits), "" for a file name; false for a
// value that names a store in another way.
bool certificateStoreThumbprint(const std::string &value, std::string *thumbprint);

// Why a --pinned-key list is not sha256//BASE64[;sha256//BASE64...], or "".
std::string pinListFault(const std::string &list);
