// A Digest engine without a TLS engine: MD5 and SHA-256 of its own and the
// platform's random source, for a host that answers a proxy's Digest
// challenge in clear (an HTTP proxy route) with the same Digest code the
// toolkits use.  The hashes serve proxy authentication only.
#pragma once

#include "digest_response.h"

extern const DigestEngine PLAIN_DIGEST_ENGINE;
