// Text from a peer (a certificate's names, a gateway's words) made safe to
// show on a terminal.  Safe is clean UTF-8 without control characters (C0,
// DEL, C1) and without the marks and overrides that turn the direction of
// what follows (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069): one
// such character can make a terminal run a command sequence or make a name
// read as another.  The rule lives here once; the toolkits apply it when
// they keep a peer's text, the client again when it prints one.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The unit of text at the start of data: a whole UTF-8 character, or a byte
// that starts none (a stray continuation byte, a cut, overlong or surrogate
// sequence, a value past U+10FFFF).
struct TextUnit {
    size_t length;       // bytes; 1 for a byte that starts no character
    uint32_t codePoint;  // the character's, when isCharacter
    bool isCharacter;
    bool printable;      // a character shown as itself
};

// length must be at least 1.
TextUnit nextTextUnit(const unsigned char *data, size_t length);

// length bytes of data into text (size bytes, terminator included): each
// unit that is not printable becomes one '?', and a text cut to its buffer is
// cut between units.
void printableCopy(const unsigned char *data, size_t length, char *text, size_t size);
