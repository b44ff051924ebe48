// Credentials for a relay gateway that asks for Basic authentication.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Asks the registered prompt for a user name and a password for the peer
// (named in the prompt's message, "relay.example.net:443 asks for ...") and
// writes the line "Proxy-Authorization: Basic ...\r\n" into header.  With
// fromStore the password is asked as kind 1, which the library's store may
// answer without a dialog; otherwise as kind 5, always typed in the dialog.
// The user name is kind 0 either way (prefilled from the store).  0, or
// VARNEX_RELAY_NO_CREDENTIALS when the prompt gave none (cancelled, no dialog
// could be shown, its memory ran short) or the user name is unusable (empty,
// or holding a colon).  Every plain copy of the credentials is wiped before it
// returns; the caller wipes the header.
int32_t relayAuthorization(const char *peer, bool fromStore, char *header, size_t capacity,
                           size_t *length);

// UTF-16 to UTF-8; false on a broken surrogate pair or when it does not fit.
bool wideToUtf8(const uint16_t *text, char *out, size_t capacity, size_t *length);
