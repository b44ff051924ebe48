// Text from a peer (a certificate's names, a gateway's words) made safe to
// print: control characters become '?', and a text cut to its buffer is
// cut at a UTF-8 character boundary.
#pragma once

#include <stddef.h>

// length bytes of data into text (size bytes, terminator included).
void printableCopy(const unsigned char *data, size_t length, char *text, size_t size);
