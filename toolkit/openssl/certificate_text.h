// A certificate's facts as short, printable text: what the failure reason
// and the peer facts show a host.  Every text is cut to its buffer at a
// character boundary, and control characters (which a certificate may carry
// in its names) become '?', so a host can print it as it is.
#pragma once

#include <openssl/x509.h>
#include <stddef.h>

#include "printable_text.h"

// "CN=server.test,O=Example" (the RFC 2253 form, UTF-8 left as it is).
void certificateNameText(const X509_NAME *name, char *text, size_t size);
// The subject alternative DNS names, ", " between them; the common names
// when there are none, as the name check reads them.
void certificateDnsNamesText(X509 *certificate, char *text, size_t size);
// "2026-01-31 23:59:59 UTC"; empty when the time cannot be read.
void certificateTimeText(const ASN1_TIME *time, char *text, size_t size);
