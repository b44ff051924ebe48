// A certificate's facts as short, printable text: what the failure reason
// and the peer facts show a host.
#pragma once

#include <stddef.h>

#include "records.h"

void certificateNameText(const CERT_NAME_BLOB *name, char *text, size_t size);
// The subject alternative DNS names, ", " between them; the common names
// when there are none, as the name check reads them.
void certificateDnsNamesText(const CERT_CONTEXT *certificate, char *text, size_t size);
void certificateTimeText(const FILETIME *time, char *text, size_t size);
