// The certificate blocks of a PEM text: a bundle holds several, each between
// "-----BEGIN CERTIFICATE-----" and "-----END CERTIFICATE-----"; text around
// them (comments, other kinds of block) is passed over.
#pragma once

#include <stddef.h>

// Calls found(block, length, state) for each complete certificate block,
// both armour lines included, in order; returns the number found.
typedef void (*PemBlockFound)(const char *block, size_t length, void *state);
size_t forEachCertificateBlock(const char *text, size_t length, PemBlockFound found, void *state);
