// The DNS names of a certificate's subject alternative name extension, read
// from its DER bytes.  The platform's decoder hands each name back as a
// terminated string, which would hide a name cut short by an embedded zero
// ("www.example.test\0.evil.test"); reading the DER keeps every name's
// exact bytes for the name check, which refuses such names.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Calls found(name, length, state) for each dNSName of the GeneralNames
// sequence in der, in order, until found returns true.  Returns false when
// the DER is not a well-formed GeneralNames sequence (nothing more is read
// then; names already handed out stand).
typedef bool (*DnsNameFound)(const uint8_t *name, size_t length, void *state);
bool forEachDnsName(const uint8_t *der, size_t length, DnsNameFound found, void *state);
