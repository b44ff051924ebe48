// The in-memory dialog template as the POSIX stand-in reads it: the header
// (with its font when the style asks for one) and every control's entry.
// Texts are not copied: each one points into the template.
#pragma once

#include <stdint.h>

#include "brenvale_posix.h"

// A text field of the template: a string of 16-bit little-endian characters,
// or an ordinal (0xFFFF followed by a number), or nothing.
struct DialogText {
    const uint8_t *units;  // the characters, in the template; null when none
    uint32_t length;       // characters, terminator excluded
    bool isOrdinal;
    uint16_t ordinal;
};

struct DialogControlEntry {
    uint32_t style;
    uint32_t extendedStyle;
    int16_t x, y, width, height;
    uint16_t id;
    DialogText windowClass;  // predefined: ordinal 0x80 button, 0x81 edit, 0x82 static
    DialogText text;
    uint16_t creationDataSize;
    uint32_t offset;  // where the entry begins in the template
};

struct DialogTemplate {
    uint32_t style;
    uint32_t extendedStyle;
    uint16_t controlCount;
    int16_t x, y, width, height;
    DialogText menu;
    DialogText windowClass;
    DialogText title;
    bool hasFont;
    uint16_t pointSize;
    DialogText fontFace;
    uint32_t headerSize;  // up to the first control
    uint32_t size;        // the whole template, alignment of the last control included
    DialogControlEntry *controls;  // controlCount entries, from malloc
};

constexpr uint32_t DIALOG_STYLE_SETFONT = 0x40;  // DS_SETFONT
constexpr uint16_t DIALOG_CLASS_ATOM_BUTTON = 0x0080;
constexpr uint16_t DIALOG_CLASS_ATOM_EDIT = 0x0081;
constexpr uint16_t DIALOG_CLASS_ATOM_STATIC = 0x0082;
constexpr uint32_t DIALOG_EDIT_PASSWORD = 0x0020;  // ES_PASSWORD

// 0 when parsed; -1 for a null template or the extended format (not
// supported), -2 when memory ran short.  Release what a success gave with
// posixReleaseDialogTemplate.
BV_POSIX_API int32_t posixParseDialogTemplate(const void *dialogTemplate, DialogTemplate *parsed);
BV_POSIX_API void posixReleaseDialogTemplate(DialogTemplate *parsed);

// The character at index of a text (0 past its end).
BV_POSIX_API uint16_t posixDialogTextUnit(const DialogText &text, uint32_t index);
// Whether a control is of a predefined class.
BV_POSIX_API bool posixDialogControlIs(const DialogControlEntry &control, uint16_t classAtom);
